/*
 * Implements the Platform interface on Linux by combining the device-file, sysfs, affinity and
 * sensor helpers. The constructor records the calling thread's affinity and the environment flags,
 * which stay fixed from then on. The SMBIOS text and the sensor repository are costlier and are
 * built once, on first use, under call_once. Other queries go to the kernel on each call, with
 * file paths resolved against the root held in files_.
 */
#include "qvscommon/platform/linux/LinuxPlatform.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "hostapi/Utilities.h"
#include "qvscommon/platform/linux/CmosClock.h"
#include "qvscommon/platform/linux/CpuInfo.h"
#include "qvscommon/platform/linux/DeviceAccess.h"
#include "qvscommon/platform/linux/DeviceFiles.h"
#include "qvscommon/platform/linux/HostFiles.h"
#include "qvscommon/platform/linux/HwmonSensors.h"
#include "qvscommon/platform/linux/SmbiosSynthesizer.h"
#include "qvscommon/platform/smbios/SmbiosDecoder.h"

namespace qvs {

namespace {

constexpr unsigned int kMaskBits = 32;

// Only the exact value "1" switches a flag on; "true" or "yes" leaves it off.
bool EnvironmentFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}

// The calling thread's whole affinity; nothing when it cannot be read.
std::optional<cpu_set_t> ThreadAffinitySet() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  return set;
}

// The calling thread's affinity among processors 0-31; nothing when it cannot be read.
std::optional<std::uint32_t> ThreadAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread. The call fails when the kernel's processor mask is
  // larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (unsigned int cpu = 0; cpu < kMaskBits; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
  }
  return mask;
}

class LinuxPlatform : public Platform {
 public:
  explicit LinuxPlatform(HostFiles files)
      : files_(std::move(files)),
        startupAffinity_(ThreadAffinity()),
        startupSet_(ThreadAffinitySet()),
        factory_(EnvironmentFlag("QVS_FACTORY")),
        diagsCD_(EnvironmentFlag("QVS_DIAGS_CD")) {}

  bool ReadMsr(std::uint32_t msr, std::uint32_t& low, std::uint32_t& high,
               std::uint32_t processor) override {
    std::uint64_t value = 0;
    // MSR device files take the register number as the offset and deliver eight bytes. On failure
    // `low` and `high` are left as they were.
    if (!ReadAt(MsrFile(processor), msr, &value, sizeof value)) return false;
    // A value of 0x0000000500000007 gives low 7 and high 5.
    low = static_cast<std::uint32_t>(value);
    high = static_cast<std::uint32_t>(value >> 32);
    return true;
  }

  bool WriteMsr(std::uint32_t msr, std::uint32_t low, std::uint32_t high,
                std::uint32_t processor) override {
    const std::uint64_t value = static_cast<std::uint64_t>(high) << 32 | low;
    return WriteAt(MsrFile(processor), msr, &value, sizeof value);
  }

  std::uint32_t PciConfigDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                               std::uint8_t reg) override {
    // All ones is also what PCI hardware returns for an absent device, so callers cannot tell that
    // from a failed read.
    constexpr std::uint32_t kUnreadable = 0xFFFFFFFFu;
    if (device > 31 || function > 7) return kUnreadable;
    const std::string config = files_.Path(
        strprintf("/sys/bus/pci/devices/0000:%02x:%02x.%x/config", bus, device, function));
    std::uint8_t bytes[4];
    // `reg` counts dwords, not bytes: reg 3 reads the four bytes at offset 12. They are stored
    // lowest byte first, so 78 56 34 12 becomes 0x12345678.
    if (!ReadAt(config, std::uint64_t{reg} * 4, bytes, sizeof bytes)) return kUnreadable;
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  std::uint8_t PortIn(std::uint16_t port) override {
    std::uint8_t value = 0;
    // A failed read gives 0xFF, which a port can also return as genuine data.
    return ReadAt(files_.Path("/dev/port"), port, &value, 1) ? value : 0xFF;
  }

  bool CmosTime(dvmCMOS::CMOSTime& time) override {
    // The port fallback selects a register and then reads it: two threads must not interleave.
    std::lock_guard<std::mutex> guard(cmosLock_);
    const auto now = ReadCmosClock(files_);
    if (!now) return false;
    time = *now;
    return true;
  }

  std::string SmbiosXml() override {
    // Concurrent first callers wait for one build. Later calls return the stored text, so changes
    // to the tables are not noticed.
    std::call_once(smbiosOnce_, [this] { smbios_ = BuildSmbiosXml(); });
    return smbios_;
  }

  // The affinity at construction, unaffected by later pinning, whereas TaskAffinity reads the
  // present one. Zero also stands for an unreadable affinity, which AffinityAvailable tells apart.
  std::uint32_t CpuAvailMask() override { return startupAffinity_.value_or(0); }

  std::uint32_t TaskAffinity() override { return ThreadAffinity().value_or(0); }

  bool SetTaskAffinity(std::uint32_t mask) override {
    // An empty set can never be applied, so it is refused without a system call.
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned int cpu = 0; cpu < kMaskBits; ++cpu) {
      if (mask & (1u << cpu)) CPU_SET(cpu, &set);
    }
    // The kernel ignores processors the thread may not use and fails only if none remains, so
    // success does not prove that every bit of the mask took effect.
    return sched_setaffinity(0, sizeof set, &set) == 0;
  }

  int CurrentCpu() override { return sched_getcpu(); }

  bool SetTaskAffinityToProcessor(std::uint32_t processor) override {
    // The range test must precede CPU_ISSET, which needs an index inside the set. The full startup
    // set is used because the 32-bit mask cannot represent processor 32 and above.
    if (!startupSet_ || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &*startupSet_)) {
      return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
  }

  bool AffinityAvailable() override { return startupAffinity_.has_value(); }

  std::vector<dvmProcessorPackage> ProcessorPackages() override {
    std::vector<dvmProcessorPackage> processors;
    // The qualification is required: the member function of the same name hides the free one.
    for (const auto& [package, cpus] : qvs::ProcessorPackages(files_)) {
      for (int cpu : cpus) {
        processors.push_back({static_cast<std::uint32_t>(cpu), static_cast<std::int32_t>(package)});
      }
    }
    // The map yields processors package by package. With 0 and 2 in package 0 and 1 and 3 in
    // package 1, the order 0, 2, 1, 3 becomes 0, 1, 2, 3.
    std::sort(processors.begin(), processors.end(),
              [](const dvmProcessorPackage& a, const dvmProcessorPackage& b) {
                return a.processor < b.processor;
              });
    return processors;
  }

  bool HyperthreadingEnabled() override {
    // A kernel without this file reads as not enabled.
    return files_.Line("/sys/devices/system/cpu/smt/active").value_or("") == "1";
  }

  bool HealthAvailable() override { return Hwmon().DriverPresent(); }
  bool Factory() override { return factory_; }
  bool DiagsCD() override { return diagsCD_; }
  DataRepository& Sensors() override { return Hwmon(); }

  std::vector<dvmPackageFacts> PackageFacts() override { return ReadPackageFacts(files_); }

  dvmHardwareAccess Access(dvmHardware hardware, std::uint32_t package) override {
    // Hardware without a device-file check, such as the health sensors, is left to the base class.
    if (auto access = DeviceFileAccess(files_, hardware, package)) return *access;
    return Platform::Access(hardware, package);
  }

  std::string Describe() const override { return "linux"; }

 private:
  std::string MsrFile(std::uint32_t processor) const {
    return files_.Path("/dev/cpu/" + std::to_string(processor) + "/msr");
  }

  std::string BuildSmbiosXml() const {
    const auto entryPoint = files_.Binary("/sys/firmware/dmi/tables/smbios_entry_point");
    const auto table = files_.Binary("/sys/firmware/dmi/tables/DMI");
    // The firmware's tables are used only when both files can be read and decoded; otherwise the
    // description is synthesized from the other host files.
    if (entryPoint && table) {
      if (auto firmware = DecodeSmbiosTables(*entryPoint, *table)) return *firmware;
    }
    return SynthesizeSmbios(files_).GetXmlString();
  }

  HwmonRepository& Hwmon() {
    // HealthAvailable and Sensors share this one repository. It is scanned on first use, so a
    // driver loaded later is not seen.
    std::call_once(hwmonOnce_, [this] { hwmon_ = std::make_unique<HwmonRepository>(files_); });
    return *hwmon_;
  }

  const HostFiles files_;
  const std::optional<std::uint32_t> startupAffinity_;
  const std::optional<cpu_set_t> startupSet_;  // every processor, above 31 too
  const bool factory_;
  const bool diagsCD_;
  std::mutex cmosLock_;
  std::once_flag smbiosOnce_;
  std::string smbios_;
  std::once_flag hwmonOnce_;
  std::unique_ptr<HwmonRepository> hwmon_;
};

}  // namespace

std::unique_ptr<Platform> MakeLinuxPlatform() {
  // The root is read from the environment here, and the startup affinity is that of the thread
  // making this call, so pinning it beforehand narrows what the platform reports as available.
  return std::make_unique<LinuxPlatform>(HostFiles::FromEnvironment());
}

}  // namespace qvs
