// The POSIX thread manager on real threads: joining, detaching, cancelling, and a start that
// creates no thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SanitizerLimits.h"
#include "WaitUntil.h"
#include "runtime/ThreadPhoManagerLinux.h"

namespace {

// What a thread function shares with its test.
struct Shared {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  int readFd = -1;
};

void* WaitsForRelease(void* shared) {
  auto& s = *static_cast<Shared*>(shared);
  while (!s.release) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.finished = true;
  return nullptr;
}

void* SleepsThenFinishes(void* shared) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  static_cast<Shared*>(shared)->finished = true;
  return nullptr;
}

void* BlocksInRead(void* shared) {
  auto& s = *static_cast<Shared*>(shared);
  char byte;
  (void)!read(s.readFd, &byte, 1);
  s.finished = true;
  return nullptr;
}

std::unique_ptr<ThreadPhoManager> Joinable(ThreadPhoManager::ThreadFunction function) {
  auto manager = ThreadPhoManager::Create(function);
  manager->SetAttr(ThreadPhoManager::Detached, false);
  return manager;
}

TEST(ThreadPhoManagerLinux, WaitForCompletionJoinsAJoinableThread) {
  Shared shared;
  const auto manager = Joinable(SleepsThenFinishes);
  ASSERT_TRUE(manager->Execute(&shared));
  manager->WaitForCompletion();
  EXPECT_TRUE(shared.finished);
  EXPECT_EQ(manager->GetState(), 0);
  EXPECT_FALSE(manager->IsThreadActive());
}

TEST(ThreadPhoManagerLinux, WaitForCompletionReturnsAtOnceForADetachedThread) {
  Shared shared;
  const auto manager = ThreadPhoManager::Create(WaitsForRelease);
  ASSERT_TRUE(manager->Execute(&shared));
  manager->WaitForCompletion();
  EXPECT_FALSE(shared.finished);
  shared.release = true;
  ASSERT_TRUE(WaitUntil([&] { return !manager->IsThreadActive(); }));
  EXPECT_TRUE(shared.finished);
  EXPECT_EQ(manager->GetState(), 0);
}

// ThreadExitEvent runs after the state has returned to 0, so a join that trusted the state
// would return while the thread still runs.
class SlowExitManager : public ThreadPhoManagerLinux {
 public:
  using ThreadPhoManagerLinux::ThreadPhoManagerLinux;
  std::atomic<bool> exited{false};
  void* exitResult = this;

 protected:
  void ThreadExitEvent(void* result) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exitResult = result;
    exited = true;
    ThreadPhoManagerLinux::ThreadExitEvent(result);
  }
};

TEST(ThreadPhoManagerLinux, WaitForCompletionJoinsAfterTheFunctionHasReturned) {
  Shared shared;
  shared.release = true;
  SlowExitManager manager(WaitsForRelease);
  manager.SetAttr(ThreadPhoManager::Detached, false);
  ASSERT_TRUE(manager.Execute(&shared));
  ASSERT_TRUE(WaitUntil([&] { return manager.GetState() == 0; }));
  manager.WaitForCompletion();
  EXPECT_TRUE(manager.exited);
  EXPECT_EQ(manager.exitResult, nullptr);
}

TEST(ThreadPhoManagerLinux, CancelledThreadEndsAndIsJoined) {
  SKIP_CANCELLATION_UNDER_ASAN();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  Shared shared;
  shared.readFd = pipeEnds[0];
  const auto manager = Joinable(BlocksInRead);
  ASSERT_TRUE(manager->Execute(&shared));
  ASSERT_TRUE(WaitUntil([&] { return manager->GetState() == 2; }));
  EXPECT_TRUE(manager->Cancel());
  EXPECT_EQ(manager->GetState(), 0);
  close(pipeEnds[1]);  // a thread that was not cancelled returns from read and sets `finished`
  manager->WaitForCompletion();
  EXPECT_FALSE(shared.finished);
  EXPECT_FALSE(manager->IsThreadActive());
  EXPECT_FALSE(manager->Cancel());
  close(pipeEnds[0]);
}

// Without a thread function no thread is created; neither cancelling nor joining may then
// touch the never-set thread identifier.
TEST(ThreadPhoManagerLinux, FailedStartLeavesNothingToCancelOrJoin) {
  for (const bool detached : {true, false}) {
    SCOPED_TRACE(detached ? "detached" : "joinable");
    const auto manager = ThreadPhoManager::Create(nullptr);
    manager->SetAttr(ThreadPhoManager::Detached, detached);
    EXPECT_FALSE(manager->Execute(nullptr));
    EXPECT_FALSE(manager->IsThreadActive());
    EXPECT_FALSE(manager->Cancel());
    manager->WaitForCompletion();
  }
}

}  // namespace
