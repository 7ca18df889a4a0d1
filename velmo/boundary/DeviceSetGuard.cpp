#include "boundary/DeviceSetGuard.h"

#include <chrono>
#include <thread>

#include "hostapi/QvsError.h"

namespace {

// Guarded commands this thread is inside; more than one when the event callback sent a command.
thread_local int nestedCommands = 0;

[[noreturn]] void Refuse(const char* inProgress, const std::string& command) {
  QvsError error(inProgress, command, "");
  error.CrossReference("frontEnd", "frontEnd");
  throw error;
}

// Waits are polled with try_lock: the race detectors do not see the timed lock's clock-based form.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

DeviceSetGuard::Scope::Scope(DeviceSetGuard& guard, Access access, const std::string& command)
    : guard_(guard), access_(access) {
  if (access == Access::kNone) return;
  const bool nested = nestedCommands > 0;
  if (nested && (access == Access::kReplace || access == Access::kCatalog)) {
    Refuse("Test in progress", command);
  }
  if (access == Access::kReplace) {
    exclusive_ = guard.TakeForReplacing(command);
    guard.replacing_ = true;
  } else if (!nested) {
    // A nested command runs inside one that already shares the set.
    shared_ = guard.TakeShared(access, command);
  }
  if (access == Access::kCatalog) {
    catalog_ = guard.TakeCatalog(command);
    guard.buildingCatalog_ = true;
  }
  if (access == Access::kRun) ++guard.runs_;
  ++nestedCommands;
}

DeviceSetGuard::Scope::~Scope() {
  if (access_ == Access::kNone) return;
  --nestedCommands;
  if (access_ == Access::kRun) --guard_.runs_;
  if (catalog_.owns_lock()) guard_.buildingCatalog_ = false;
  if (exclusive_.owns_lock()) {
    guard_.replacing_ = false;
    guard_.HandOver();
  }
}

std::shared_lock<TrackedSharedMutex> DeviceSetGuard::TakeShared(Access access,
                                                                const std::string& command) {
  std::shared_lock<TrackedSharedMutex> lock(set_, std::defer_lock);
  // Only a replacement holds the set against sharing, and it is short unless inside the callback.
  while (!lock.try_lock()) {
    if (access == Access::kCancel || HolderMayBeInCallback()) {
      Refuse("Device discovery in progress", command);
    }
    Pause();
  }
  HandOver();
  return lock;
}

void DeviceSetGuard::HandOver() { const std::lock_guard<TrackedMutex> passing(handOver_); }

std::unique_lock<TrackedSharedMutex> DeviceSetGuard::TakeForReplacing(const std::string& command) {
  std::unique_lock<TrackedSharedMutex> lock(set_, std::defer_lock);
  // A run holds the set shared from before it counts itself until after, so once the lock is
  // taken no run is in progress; while waiting, a run that starts ends the wait with a refusal.
  for (;;) {
    if (runs_ > 0) Refuse("Test in progress", command);
    if (lock.try_lock()) return lock;
    if (HolderMayBeInCallback()) {
      Refuse(buildingCatalog_ ? "Catalog in progress"
             : replacing_     ? "Device discovery in progress"
                              : "Test in progress",
             command);
    }
    Pause();
  }
}

std::unique_lock<TrackedMutex> DeviceSetGuard::TakeCatalog(const std::string& command) {
  std::unique_lock<TrackedMutex> lock(catalog_, std::defer_lock);
  while (!lock.try_lock()) {
    if (HolderMayBeInCallback()) Refuse("Catalog in progress", command);
    Pause();
  }
  return lock;
}
