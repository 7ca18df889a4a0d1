// A call that must come back within a few seconds. A test of something that would hang runs the
// call on a thread of its own: when the deadline passes, the test fails with a message and the
// test program ends at once, since the hung thread cannot be taken back; the test runner's own
// timeout would take many minutes to say less.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

template <typename Call>
auto ReturnsWithin(std::chrono::seconds deadline, const char* what, Call call) {
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << deadline.count() << " s";
    std::fflush(stdout);
    std::_Exit(1);
  }
  return result.get();
}
