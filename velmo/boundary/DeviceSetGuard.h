// Keeps the commands of several host threads off each other's device set. Commands that use the set
// share it; a command that replaces it (id) runs alone. Replacing is refused at once while a test
// or diagnosis runs (that may take minutes) and when it comes from inside a command of the same
// thread (through the event callback), where waiting would never end. Catalogues are built one at a
// time, since each sets the component's buildingCatalog flag.
//
// No command waits on one that is inside the host's event callback: a host may hand the event to
// another thread and wait for it there, and that thread's command would then wait for ever. While a
// command that holds what another needs is in the callback, the other is refused at once; a cancel
// never waits at all.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "runtime/TrackedMutex.h"

class DeviceSetGuard {
 public:
  enum class Access {
    kNone,     // touches no device
    kUse,      // looks devices up
    kCancel,   // looks devices up, refused rather than kept waiting
    kRun,      // runs a test or diagnosis on a device
    kCatalog,  // builds the catalogue
    kReplace,  // purges and rebuilds the set
  };

  // `callbacksInProgress` counts the component's event callbacks under way on any thread.
  explicit DeviceSetGuard(const std::atomic<int>& callbacksInProgress)
      : callbacksInProgress_(callbacksInProgress) {}

  // Holds the access for as long as it lives; a QvsError naming what is in progress ("Test in
  // progress", "Device discovery in progress", "Catalog in progress") when it is refused.
  class Scope {
   public:
    Scope(DeviceSetGuard& guard, Access access, const std::string& command);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    DeviceSetGuard& guard_;
    Access access_;
    std::shared_lock<TrackedSharedMutex> shared_;
    std::unique_lock<TrackedSharedMutex> exclusive_;
    std::unique_lock<TrackedMutex> catalog_;
  };

  int RunsInProgress() const { return runs_; }

 private:
  std::shared_lock<TrackedSharedMutex> TakeShared(Access access, const std::string& command);
  std::unique_lock<TrackedSharedMutex> TakeForReplacing(const std::string& command);
  std::unique_lock<TrackedMutex> TakeCatalog(const std::string& command);
  // Whether a command that keeps this one waiting may be inside the host's callback. A waiting
  // command is never nested, so any callback under way is another command's.
  bool HolderMayBeInCallback() const { return callbacksInProgress_ > 0; }
  // Passes what a replacement built to the commands that share the set after it. The set's own
  // release already does so, but Helgrind orders a shared acquisition for reads only, and runs
  // write to the tests the replacement made.
  void HandOver();

  TrackedSharedMutex set_;
  TrackedMutex handOver_;
  TrackedMutex catalog_;
  std::atomic<int> runs_{0};
  std::atomic<bool> replacing_{false};
  std::atomic<bool> buildingCatalog_{false};
  const std::atomic<int>& callbacksInProgress_;
};
