/*
 * Polls a pthread mutex with trylock and sleep, so a wait that runs out ends in an exception,
 * while MutexLock pairs a successful Lock with a single Unlock through its `held` flag.
 */
#include "runtime/Mutex.h"

#include <stdexcept>

#include "hostapi/Utilities.h"

namespace {

constexpr unsigned int kAttemptsPerSecond = 100;
constexpr unsigned int kAttemptIntervalMs = 10;

pthread_mutex_t* NewMutex() {
  auto* mutex = new pthread_mutex_t;
  if (pthread_mutex_init(mutex, nullptr) != 0) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

}  // namespace

Mutex::Mutex() : handle(NewMutex()) {}

Mutex::Mutex(const Mutex& other) : handle(NewMutex()), lockLine(other.lockLine) {}

Mutex::~Mutex() {
  if (handle != nullptr) {
    pthread_mutex_destroy(handle);
    delete handle;
  }
}

void Mutex::Lock(unsigned int timeout, int line, const char* file) {
  if (handle == nullptr) {
    return;
  }
  // Widened before multiplying, since a 32-bit product would wrap for huge timeouts; 3 seconds
  // gives 300 tries.
  const unsigned long long attempts = 1ULL * timeout * kAttemptsPerSecond;
  for (unsigned long long attempt = 0; attempt < attempts; ++attempt) {
    if (pthread_mutex_trylock(handle) == 0) {
      lockLine = line;
      return;
    }
    SleepMS(kAttemptIntervalMs);
  }
  throw std::runtime_error(strprintf("Mutex Locking ErrorFile: %s   Line: %d",
                                     file != nullptr ? file : "(unknown)", line));
}

void Mutex::Unlock() {
  if (handle == nullptr) {
    return;
  }
  // Cleared while the mutex is still held; after the unlock this could erase the next holder's
  // line.
  lockLine = 0;
  pthread_mutex_unlock(handle);
}

MutexLock::MutexLock(Mutex& lockedMutex, unsigned int timeout, int line) : mutex(&lockedMutex) {
  // If this throws, the object was never constructed and its destructor does not run, so nothing
  // is unlocked.
  mutex->Lock(timeout, line, nullptr);
  held = true;
}

MutexLock::~MutexLock() { Unlock(); }

void MutexLock::Unlock() {
  if (held) {
    held = false;
    mutex->Unlock();
  }
}
