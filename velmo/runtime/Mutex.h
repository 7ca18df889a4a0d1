// A mutex taken by polling with a timeout in seconds, and its scoped lock.
#pragma once

#include <pthread.h>

class Mutex {
 public:
  Mutex();
  // The copy gets an unlocked mutex of its own, even when `other` is held: a lock belongs to its
  // holder and cannot be duplicated.
  Mutex(const Mutex& other);
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  // Tries timeout × 100 times, 10 ms apart; raises std::runtime_error when every try failed.
  // Timeout 0 fails at once. A null `file` is written as "(unknown)" in the error text.
  void Lock(unsigned int timeout, int line, const char* file);
  void Unlock();

 private:
  pthread_mutex_t* handle;  // null when the mutex could not be made: every operation does nothing
  int lockLine = 0;         // the holder's line, 0 when free; read in a debugger to find it
};

class MutexLock {
 public:
  // Locks with no file name; raises as Mutex::Lock does.
  MutexLock(Mutex& mutex, unsigned int timeout, int line);
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock();

  // Releases the mutex; later calls, and the destructor after it, do nothing.
  void Unlock();

 private:
  Mutex* mutex;
  bool held = false;
};
