#include "boundary/DeviceSetGuard.h"

#include <chrono>
#include <thread>

#include "hostapi/QvsError.h"

namespace {

// Guarded commands this thread is inside; more than one when the event callback sent a command.
thread_local int nestedCommands = 0;

[[noreturn]] void RefuseInProgress(const std::string& command) {
  QvsError error("Test in progress", command, "");
  error.CrossReference("frontEnd", "frontEnd");
  throw error;
}

}  // namespace

DeviceSetGuard::Scope::Scope(DeviceSetGuard& guard, Access access, const std::string& command)
    : guard_(guard), access_(access) {
  if (access == Access::kNone) return;
  const bool nested = nestedCommands > 0;
  if (nested && (access == Access::kReplace || access == Access::kCatalog)) {
    RefuseInProgress(command);
  }
  if (access == Access::kReplace) {
    exclusive_ = guard.TakeForReplacing(command);
  } else if (!nested) {
    // A nested command runs inside one that already shares the set.
    shared_ = std::shared_lock<TrackedSharedMutex>(guard.set_);
  }
  if (access == Access::kCatalog) catalog_ = std::unique_lock<TrackedMutex>(guard.catalog_);
  if (access == Access::kRun) ++guard.runs_;
  ++nestedCommands;
}

DeviceSetGuard::Scope::~Scope() {
  if (access_ == Access::kNone) return;
  --nestedCommands;
  if (access_ == Access::kRun) --guard_.runs_;
}

std::unique_lock<TrackedSharedMutex> DeviceSetGuard::TakeForReplacing(const std::string& command) {
  std::unique_lock<TrackedSharedMutex> lock(set_, std::defer_lock);
  // A run holds the set shared from before it counts itself until after, so once the lock is
  // taken no run is in progress; while waiting, a run that starts ends the wait with a refusal.
  // Polled with try_lock: the race detectors do not see the timed lock's clock-based form.
  for (;;) {
    if (runs_ > 0) RefuseInProgress(command);
    if (lock.try_lock()) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
