// Thread objects: the body runs on a detached thread of its own and `done` tells whether it
// returned normally. An exception or a cancellation ends only that thread, never the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "SanitizerLimits.h"
#include "WaitUntil.h"
#include "runtime/Thread.h"

namespace {

class BodyThread : public Thread {
 public:
  explicit BodyThread(std::function<void()> body) : body_(std::move(body)) {}
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};

TEST(Thread, StartRunsTheBodyOnAnotherThreadAndSetsDone) {
  pthread_t bodyThread = GetThreadID();
  BodyThread thread([&] { bodyThread = GetThreadID(); });
  thread.start();
  ASSERT_TRUE(WaitUntil([&] { return !thread.running(); }));
  EXPECT_TRUE(thread.done);
  EXPECT_FALSE(pthread_equal(bodyThread, GetThreadID()));
  EXPECT_EQ(thread.manager->GetState(), 0);
}

TEST(Thread, GoRunsTheBodyOnTheCallingThread) {
  pthread_t bodyThread{};
  BodyThread thread([&] { bodyThread = GetThreadID(); });
  thread.cancel();  // nothing to cancel before start
  thread.go();
  EXPECT_TRUE(thread.done);
  EXPECT_TRUE(pthread_equal(bodyThread, GetThreadID()));
  EXPECT_EQ(thread.manager, nullptr);
}

TEST(Thread, SecondStartStartsNothing) {
  std::atomic<int> runs{0};
  BodyThread thread([&] { ++runs; });
  thread.start();
  ThreadPhoManager* const first = thread.manager.get();
  thread.start();
  EXPECT_EQ(thread.manager.get(), first);
  ASSERT_TRUE(WaitUntil([&] { return !thread.running(); }));
  EXPECT_EQ(runs, 1);
}

TEST(Thread, ExceptionInBodyEndsOnlyThatThreadAndLeavesDoneFalse) {
  const std::pair<const char*, std::function<void()>> bodies[] = {
      {"std::runtime_error", [] { throw std::runtime_error("body failed"); }},
      {"int", [] { throw 7; }},
  };
  for (const auto& [kind, body] : bodies) {
    SCOPED_TRACE(kind);
    BodyThread thread(body);
    thread.start();
    ASSERT_TRUE(WaitUntil([&] { return !thread.running(); }));
    EXPECT_FALSE(thread.done);
    EXPECT_EQ(thread.manager->GetState(), 0);
  }
}

// The body blocks in read(), a cancellation point, on a pipe that never delivers. The forced
// unwind of the cancellation passes through the wrapper that discards exceptions.
TEST(Thread, CancelEndsABodyBlockedInACancellationPoint) {
  SKIP_CANCELLATION_UNDER_ASAN();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::atomic<bool> blocking{false};
  BodyThread thread([&] {
    blocking = true;
    char byte;
    (void)!read(pipeEnds[0], &byte, 1);
  });
  thread.start();
  ASSERT_TRUE(WaitUntil([&] { return blocking.load(); }));
  thread.cancel();
  const bool ended = WaitUntil([&] { return !thread.running(); });
  close(pipeEnds[1]);  // lets a body that was not cancelled return, so it cannot outlive the test
  ASSERT_TRUE(WaitUntil([&] { return !thread.running(); }));
  EXPECT_TRUE(ended);
  EXPECT_FALSE(thread.done);
  EXPECT_EQ(thread.manager->GetState(), 0);
  close(pipeEnds[0]);
}

}  // namespace
