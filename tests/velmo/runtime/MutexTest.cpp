// The timed mutex and its scoped lock. Whether a mutex is held is seen from a second thread,
// whose Lock with a one-second timeout either takes it or raises.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/Mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

bool LockableElsewhere(Mutex& mutex) {
  bool locked = false;
  std::thread other([&] {
    try {
      mutex.Lock(1, __LINE__, __FILE__);
      mutex.Unlock();
      locked = true;
    } catch (const std::runtime_error&) {
    }
  });
  other.join();
  return locked;
}

TEST(Mutex, LockTakesAFreeMutexAndUnlockReleasesIt) {
  Mutex mutex;
  mutex.Lock(1, __LINE__, __FILE__);
  EXPECT_FALSE(LockableElsewhere(mutex));
  mutex.Unlock();
  EXPECT_TRUE(LockableElsewhere(mutex));
}

TEST(Mutex, LockOnAHeldMutexRetriesForTheTimeoutThenRaises) {
  Mutex mutex;
  mutex.Lock(1, __LINE__, __FILE__);
  std::string error;
  Clock::duration elapsed{};
  std::thread other([&] {
    const auto begin = Clock::now();
    try {
      mutex.Lock(1, 77, "Worker.cpp");
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    elapsed = Clock::now() - begin;
  });
  other.join();
  mutex.Unlock();
  EXPECT_EQ(error, "Mutex Locking ErrorFile: Worker.cpp   Line: 77");
  // 100 tries 10 ms apart; the upper bound only catches a timeout taken in the wrong unit.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(Mutex, ZeroTimeoutRaisesWithoutTryingEvenWhenFree) {
  Mutex mutex;
  const auto begin = Clock::now();
  try {
    mutex.Lock(0, 12, nullptr);
    ADD_FAILURE() << "Lock(0) returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mutex Locking ErrorFile: (unknown)   Line: 12");
  }
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(500));
  EXPECT_TRUE(LockableElsewhere(mutex));
}

TEST(Mutex, CopyOfAHeldMutexIsAFreeMutexOfItsOwn) {
  Mutex original;
  original.Lock(1, __LINE__, __FILE__);
  Mutex copy(original);
  EXPECT_TRUE(LockableElsewhere(copy));
  original.Unlock();
}

TEST(MutexLock, HoldsTheMutexUntilDestroyed) {
  Mutex mutex;
  {
    MutexLock lock(mutex, 1, __LINE__);
    EXPECT_FALSE(LockableElsewhere(mutex));
  }
  EXPECT_TRUE(LockableElsewhere(mutex));
}

// After an explicit Unlock, neither a second Unlock nor the destructor may release the mutex
// that a later holder has taken meanwhile.
TEST(MutexLock, UnlocksOnlyOnce) {
  Mutex mutex;
  {
    MutexLock lock(mutex, 1, __LINE__);
    lock.Unlock();
    EXPECT_TRUE(LockableElsewhere(mutex));
    mutex.Lock(1, __LINE__, __FILE__);
    lock.Unlock();
  }
  EXPECT_FALSE(LockableElsewhere(mutex));
  mutex.Unlock();
}

TEST(MutexLock, TimeoutRaisesWithoutAFileName) {
  Mutex mutex;
  try {
    MutexLock lock(mutex, 0, 31);
    ADD_FAILURE() << "MutexLock with timeout 0 locked";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mutex Locking ErrorFile: (unknown)   Line: 31");
  }
}

}  // namespace
