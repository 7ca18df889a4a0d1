// A std::mutex that tells the race detectors when it ends. std::mutex never destroys its POSIX
// mutex, so valgrind's DRD and Helgrind take a new object's mutex at a reused address (a later
// object on the same stack, say) for the old one and report lock orders and kinds that never were.
#pragma once

#include <pthread.h>

#include <mutex>

class TrackedMutex : public std::mutex {
 public:
  TrackedMutex() = default;
  TrackedMutex(const TrackedMutex&) = delete;
  TrackedMutex& operator=(const TrackedMutex&) = delete;
  // Destroying an unlocked mutex is all POSIX asks; std::mutex's own destructor does nothing.
  ~TrackedMutex() { pthread_mutex_destroy(native_handle()); }
};
