// A call that must come back within a few seconds. A test of something that would hang runs the
// call on a thread of its own: when the deadline passes, the test fails with a message and the
// test program ends at once, since the hung thread cannot be taken back; the test runner's own
// timeout would take many minutes to say less. The hand-over is a mutex polled by the caller and
// a join, which the race detectors follow (they do not see a future's or a clock-based wait's).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

template <typename Call>
auto ReturnsWithin(std::chrono::seconds deadline, const char* what, Call call) {
  std::mutex mutex;
  bool done = false;
  std::optional<decltype(call())> result;
  std::exception_ptr raised;
  std::thread worker([&] {
    try {
      auto value = call();
      std::lock_guard<std::mutex> lock(mutex);
      result.emplace(std::move(value));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      raised = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (done) break;
    }
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << what << " did not return within " << deadline.count() << " s";
      std::fflush(stdout);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  if (raised) std::rethrow_exception(raised);
  return std::move(*result);
}
