#include "qvscommon/platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hostapi/QvsError.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace qvs {

Platform::~Platform() = default;

namespace {

// Both live for the whole process on purpose: detached worker threads may still ask the platform
// while static destructors run at exit.
std::mutex& SlotLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::unique_ptr<Platform>& Slot() {
  static auto* platform = new std::unique_ptr<Platform>;
  return *platform;
}

std::unique_ptr<Platform> SelectPlatform() {
  const char* file = std::getenv("QVS_PLATFORM");
  if (file == nullptr || *file == '\0') return MakeLinuxPlatform();
  try {
    return LoadScriptedPlatform(file);
  } catch (const QvsError& error) {
    std::fprintf(stderr, "qvscommon: %s\n", error.what());
    std::exit(2);
  }
}

}  // namespace

Platform& CurrentPlatform() {
  std::lock_guard<std::mutex> guard(SlotLock());
  std::unique_ptr<Platform>& platform = Slot();
  if (!platform) platform = SelectPlatform();
  return *platform;
}

std::unique_ptr<Platform> InstallPlatform(std::unique_ptr<Platform> platform) {
  std::lock_guard<std::mutex> guard(SlotLock());
  Slot().swap(platform);
  return platform;
}

}  // namespace qvs
