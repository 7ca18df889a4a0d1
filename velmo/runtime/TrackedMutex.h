// Mutexes whose beginning and end the race detectors see. std::mutex and std::shared_mutex neither
// initialise nor destroy their POSIX locks through calls, so valgrind's DRD and Helgrind take a new
// object's lock at a reused address (a later object on the same stack or heap block, say) for the
// old one and report lock orders and kinds that never were. Usable wherever std::mutex (resp.
// std::shared_mutex) is, through std::lock_guard, std::unique_lock and std::shared_lock.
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

class TrackedSharedMutex {
 public:
  TrackedSharedMutex() { pthread_rwlock_init(&lock_, nullptr); }
  ~TrackedSharedMutex() { pthread_rwlock_destroy(&lock_); }
  TrackedSharedMutex(const TrackedSharedMutex&) = delete;
  TrackedSharedMutex& operator=(const TrackedSharedMutex&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};
