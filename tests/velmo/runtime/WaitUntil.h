// Polling for the tests of threads: detached threads are never joined, so a test waits until
// their state says they have ended before it destroys what they use.
#pragma once

#include <chrono>
#include <thread>

// True once `condition` holds; false when it still fails after `timeout`.
template <class Condition>
bool WaitUntil(Condition condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
