// The test in progress, shared with the watcher thread that cancels it. After a cancel no further
// test starts. Whatever the watcher could be sending meanwhile, held replies are released and the
// component is saved only under the same lock.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Component.h"
#include "TestRun.h"

namespace qvsdiag {

class RunningTest {
 public:
  explicit RunningTest(Component& component) : component_(component) {}

  bool Start(const std::string& device, const std::string& test) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (canceled_) return false;
    current_ = {device, test};
    return true;
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.reset();
  }

  void Cancel(bool first) {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = true;
    if (current_) SendCancel(component_, current_->first, current_->second, first);
  }

  bool Canceled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceled_;
  }

  // Between tests only: no command of this thread is in progress.
  void WithoutCancels(const std::function<void(Component&)>& work) {
    std::lock_guard<std::mutex> lock(mutex_);
    work(component_);
  }

 private:
  Component& component_;
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> current_;
  bool canceled_ = false;
};

}  // namespace qvsdiag
