// A mutex whose beginning and end the race detectors see. std::mutex neither initialises nor
// destroys its POSIX mutex through calls, so valgrind's DRD and Helgrind take a new object's mutex
// at a reused address (a later object on the same stack, say) for the old one and report lock
// orders and kinds that never were. Usable wherever std::mutex is, through std::lock_guard and
// std::unique_lock.
#pragma once

#include <pthread.h>

class TrackedMutex {
 public:
  TrackedMutex() { pthread_mutex_init(&mutex_, nullptr); }
  ~TrackedMutex() { pthread_mutex_destroy(&mutex_); }
  TrackedMutex(const TrackedMutex&) = delete;
  TrackedMutex& operator=(const TrackedMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_;
};
