/*
 * Holds the one platform object in force and chooses it on first use. CurrentPlatform and
 * InstallPlatform share one slot under one lock, and SelectPlatform fills the slot when it is
 * found empty. If a platform file cannot be loaded, FailedPlatform takes the slot, so callers
 * still get an object, whose Fault gives the reason. The base class defaults judge sensors through
 * SensorAccess and pin a single processor through the 32-bit mask.
 */
#include "qvscommon/platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "hostapi/QvsError.h"
#include "qvscommon/platform/HardwareAccess.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace qvs {

Platform::~Platform() = default;

dvmHardwareAccess Platform::Access(dvmHardware hardware, std::uint32_t package) {
  if (hardware == dvmHardware::healthSensors) return SensorAccess(*this, package);
  return Unchecked("", "the platform " + Describe() + " cannot say");
}

bool Platform::SetTaskAffinityToProcessor(std::uint32_t processor) {
  // Shifting a 32-bit value by 32 or more is undefined, and the mask has no bit for such a
  // processor. Processor 5 gives bit 0x20.
  if (processor >= 32) return false;
  const std::uint32_t bit = std::uint32_t{1} << processor;
  return (CpuAvailMask() & bit) != 0 && SetTaskAffinity(bit);
}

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

// Stands in for a platform file that could not be loaded: every call fails.
class FailedPlatform : public Platform {
 public:
  FailedPlatform(std::string backEnd, std::string fault)
      : backEnd_(std::move(backEnd)), fault_(std::move(fault)) {}

  bool ReadMsr(std::uint32_t, std::uint32_t&, std::uint32_t&, std::uint32_t) override {
    return false;
  }
  bool WriteMsr(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return false;
  }
  std::uint32_t PciConfigDword(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
    // All ones is also what a PCI read of an absent device gives, so callers see an empty slot.
    return 0xFFFFFFFFu;
  }
  std::uint8_t PortIn(std::uint16_t) override { return 0xFF; }
  bool CmosTime(dvmCMOS::CMOSTime&) override { return false; }
  std::string SmbiosXml() override { return "<smbios/>"; }
  std::uint32_t CpuAvailMask() override { return 0; }
  std::uint32_t TaskAffinity() override { return 0; }
  bool SetTaskAffinity(std::uint32_t) override { return false; }
  int CurrentCpu() override { return -1; }
  bool AffinityAvailable() override { return false; }
  std::vector<dvmProcessorPackage> ProcessorPackages() override { return {}; }
  bool HyperthreadingEnabled() override { return false; }
  bool HealthAvailable() override { return false; }
  bool Factory() override { return false; }
  bool DiagsCD() override { return false; }
  DataRepository& Sensors() override { return noSensors_; }
  std::string Describe() const override { return backEnd_; }
  std::string Fault() const override { return fault_; }

 private:
  class NoSensors : public DataRepository {
   public:
    unsigned int GetTemperatureSensorCount() override { return 0; }
    TemperatureSensor* GetTemperatureSensor(unsigned int) override { return nullptr; }
    bool ReadTemperature(unsigned int, std::uint8_t&, std::uint8_t&) override { return false; }
  };

  std::string backEnd_;
  std::string fault_;
  NoSensors noSensors_;
};

std::unique_ptr<Platform> SelectPlatform() {
  const char* file = std::getenv("QVS_PLATFORM");
  if (file == nullptr || *file == '\0') return MakeLinuxPlatform();
  try {
    return LoadScriptedPlatform(file);
  } catch (const QvsError& error) {
    // Under the name of the program that loaded the library: the user ran that program.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.what());
    return std::make_unique<FailedPlatform>(std::string("scripted:") + file, error.what());
  }
}

}  // namespace

Platform& CurrentPlatform() {
  std::lock_guard<std::mutex> guard(SlotLock());
  std::unique_ptr<Platform>& platform = Slot();
  // Selection runs under the lock, so two threads cannot both load the file. Code that runs during
  // selection must not call CurrentPlatform, because the mutex is not recursive.
  if (!platform) platform = SelectPlatform();
  return *platform;
}

// The lock covers the swap, not the use of references handed out earlier, so keep the returned
// platform alive until no call still runs on it. Installing null empties the slot, and the next
// CurrentPlatform call selects afresh.
std::unique_ptr<Platform> InstallPlatform(std::unique_ptr<Platform> platform) {
  std::lock_guard<std::mutex> guard(SlotLock());
  Slot().swap(platform);
  return platform;
}

}  // namespace qvs
