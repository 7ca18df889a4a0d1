// The manager's state machine and its thread entry, PhoWrapper, without system threads: a fake
// manager records which system operations it was asked for, and can run PhoWrapper on the
// calling thread as a new thread would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/ThreadPhoManager.h"

namespace {

class FakeManager : public ThreadPhoManager {
 public:
  explicit FakeManager(ThreadFunction function = nullptr) : ThreadPhoManager(function) {}

  bool startSucceeds = true;
  bool cancelSucceeds = true;
  std::atomic<int> starts{0};
  int cancels = 0;
  int waits = 0;
  int exitEvents = 0;
  void* exitResult = nullptr;
  std::function<void()> whileStarting;     // runs inside StartThread, before the thread "exists"
  std::atomic<bool> threadCreated{false};  // set when StartThread has created the thread
  std::atomic<bool> cancelledBeforeCreation{false};

 protected:
  bool StartThread(void* startArgument) override {
    ++starts;
    argument = startArgument;
    if (whileStarting) whileStarting();
    threadCreated = startSucceeds;
    return startSucceeds;
  }
  bool CancelThread() override {
    ++cancels;
    if (!threadCreated) cancelledBeforeCreation = true;
    return cancelSucceeds;
  }
  void WaitForThreadCompletion() override { ++waits; }
  void ThreadExitEvent(void* result) override {
    ++exitEvents;
    exitResult = result;
  }
};

// Managers live on the heap: the race detector forgets the locks of freed memory, but not those of
// a stack frame that a later thread's start reuses.
class ThreadPhoManagerStates : public testing::Test {
 protected:
  FakeManager& NewManager(ThreadPhoManager::ThreadFunction function = nullptr) {
    managers_.push_back(std::make_unique<FakeManager>(function));
    return *managers_.back();
  }

 private:
  std::vector<std::unique_ptr<FakeManager>> managers_;
};

TEST_F(ThreadPhoManagerStates, NewManagerIsIdleAndDetached) {
  FakeManager& manager = NewManager();
  EXPECT_EQ(manager.GetState(), 0);
  EXPECT_TRUE(manager.GetAttr(ThreadPhoManager::Detached));
  EXPECT_FALSE(manager.GetAttr(ThreadPhoManager::AllClear));
  manager.SetAttr(ThreadPhoManager::Detached, false);
  EXPECT_FALSE(manager.GetAttr(ThreadPhoManager::Detached));
  manager.SetAttr(ThreadPhoManager::Detached, true);
  EXPECT_TRUE(manager.GetAttr(ThreadPhoManager::Detached));
}

TEST_F(ThreadPhoManagerStates, ExecuteOnAStartedManagerReturnsFalseAndStartsNothing) {
  FakeManager& manager = NewManager();
  int argument = 0;
  EXPECT_TRUE(manager.Execute(&argument));
  EXPECT_EQ(manager.GetState(), 1);
  EXPECT_FALSE(manager.Execute(&argument));
  EXPECT_EQ(manager.starts.load(), 1);
}

TEST_F(ThreadPhoManagerStates, CancelActsOnlyOnAStartedThreadAndIdlesWhenAccepted) {
  FakeManager& idle = NewManager();
  EXPECT_FALSE(idle.Cancel());
  EXPECT_EQ(idle.cancels, 0);

  FakeManager& accepted = NewManager();
  accepted.Execute(nullptr);
  EXPECT_TRUE(accepted.Cancel());
  EXPECT_EQ(accepted.GetState(), 0);

  FakeManager& refused = NewManager();
  refused.cancelSucceeds = false;
  refused.Execute(nullptr);
  EXPECT_FALSE(refused.Cancel());
  EXPECT_EQ(refused.GetState(), 1);
  EXPECT_EQ(refused.cancels, 1);
}

TEST_F(ThreadPhoManagerStates, CancelRightAfterExecuteWaitsForTheThreadToExist) {
  FakeManager& manager = NewManager();
  std::atomic<bool> cancelSent{false};
  manager.whileStarting = [&] {
    while (!cancelSent) std::this_thread::yield();
    // Gives a cancel that does not wait the time to reach a thread id not yet written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  std::thread starter([&] { manager.Execute(nullptr); });
  while (manager.starts == 0) std::this_thread::yield();
  cancelSent = true;
  EXPECT_TRUE(manager.Cancel());
  starter.join();
  EXPECT_FALSE(manager.cancelledBeforeCreation);
  EXPECT_EQ(manager.GetState(), 0);
}

TEST_F(ThreadPhoManagerStates, FailedStartLeavesNoThreadToCancel) {
  FakeManager& manager = NewManager();
  manager.startSucceeds = false;
  EXPECT_FALSE(manager.Execute(nullptr));
  EXPECT_FALSE(manager.IsThreadActive());
  EXPECT_FALSE(manager.Cancel());
  EXPECT_EQ(manager.cancels, 0);
}

TEST_F(ThreadPhoManagerStates, WaitForCompletionJoinsOnlyWithoutDetached) {
  FakeManager& detached = NewManager();
  detached.Execute(nullptr);
  detached.WaitForCompletion();
  EXPECT_EQ(detached.waits, 0);
  EXPECT_EQ(detached.GetState(), 1);

  FakeManager& joinable = NewManager();
  joinable.SetAttr(ThreadPhoManager::Detached, false);
  joinable.Execute(nullptr);
  joinable.WaitForCompletion();
  EXPECT_EQ(joinable.waits, 1);
  EXPECT_EQ(joinable.GetState(), 0);
}

// Thread functions for PhoWrapper: the argument is the manager, so each can look at its state.
int stateWhileRunning = -1;
int resultObject = 0;

void* ReturnsResult(void* manager) {
  stateWhileRunning = static_cast<ThreadPhoManager*>(manager)->GetState();
  return &resultObject;
}
void* ThrowsStandard(void* /*manager*/) { throw std::runtime_error("thread function failed"); }
void* ThrowsOther(void* /*manager*/) { throw 42; }

TEST_F(ThreadPhoManagerStates, PhoWrapperRunsTheFunctionAndReportsItsResultOnExit) {
  struct Case {
    const char* name;
    ThreadPhoManager::ThreadFunction function;
    void* expectedResult;
  };
  const Case cases[] = {
      {"returns", ReturnsResult, &resultObject},
      {"throws std::exception", ThrowsStandard, nullptr},
      {"throws int", ThrowsOther, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager& manager = NewManager(c.function);
    manager.exitResult = &manager;
    EXPECT_TRUE(manager.Execute(&manager));
    ThreadPhoManager::PhoWrapper(&manager);  // the new thread's whole life
    EXPECT_EQ(manager.exitEvents, 1);
    EXPECT_EQ(manager.exitResult, c.expectedResult);
    EXPECT_EQ(manager.GetState(), 0);
    EXPECT_FALSE(manager.IsThreadActive());
  }
  EXPECT_EQ(stateWhileRunning, 2);
}

TEST_F(ThreadPhoManagerStates, PhoWrapperWithoutFunctionReturnsNull) {
  FakeManager& manager = NewManager();
  EXPECT_EQ(ThreadPhoManager::PhoWrapper(&manager), nullptr);
  EXPECT_EQ(manager.exitEvents, 0);
}

TEST_F(ThreadPhoManagerStates, CreateGivesAnIdleDetachedManager) {
  const auto manager = ThreadPhoManager::Create(ReturnsResult);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetState(), 0);
  EXPECT_TRUE(manager->GetAttr(ThreadPhoManager::Detached));
}

}  // namespace
