// Keeps the commands of several host threads off each other's device set. Commands that use the set
// share it; a command that replaces it (id) runs alone. Replacing waits for short commands, but is
// refused at once while a test or diagnosis runs (that may take minutes) and when it comes from
// inside a command of the same thread (through the event callback), where waiting would never end.
// Catalogues are built one at a time, since each sets the component's buildingCatalog flag.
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
    kRun,      // runs a test or diagnosis on a device
    kCatalog,  // builds the catalogue
    kReplace,  // purges and rebuilds the set
  };

  // Holds the access for as long as it lives; "Test in progress" (QvsError) when it is refused.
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
  std::unique_lock<TrackedSharedMutex> TakeForReplacing(const std::string& command);

  TrackedSharedMutex set_;
  TrackedMutex catalog_;
  std::atomic<int> runs_{0};
};
