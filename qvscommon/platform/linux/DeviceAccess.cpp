/*
 * Answers whether the current user can reach a kind of hardware by opening its device files and
 * closing them at once. DeviceFileAccess picks the check for the hardware, Open tries a path and
 * sorts the errno into an Opened value, and FromAttempt turns that value into the answer. Paths
 * are opened below the HostFiles root, but the answers name them without it.
 */
#include "qvscommon/platform/linux/DeviceAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "qvscommon/platform/HardwareAccess.h"
#include "qvscommon/platform/linux/CpuInfo.h"

namespace qvs {

namespace {

constexpr const char* kCpuRoot = "/sys/devices/system/cpu";
// The files the frequency utility writes; scaling_setspeed appears only with its governor.
const char* const kCpufreqWrites[] = {"scaling_governor", "scaling_min_freq", "scaling_max_freq"};

enum class Opened { kYes, kMissing, kRefused, kOther };

struct Attempt {
  Opened result;
  int error;
};

// A device node can exist with nothing behind it, in which case open fails with ENXIO or ENODEV;
// that counts as missing, like an absent path.
Opened Classify(int error) {
  if (error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR) {
    return Opened::kMissing;
  }
  if (error == EACCES || error == EPERM || error == EROFS) return Opened::kRefused;
  return Opened::kOther;
}

Attempt Open(const std::string& path, int flags) {
  // O_NONBLOCK keeps the probe from waiting on a device whose open would block.
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return {Classify(error), error};
  }
  close(fd);
  return {Opened::kYes, 0};
}

bool IsRoot() { return geteuid() == 0; }

dvmHardwareAccess FromAttempt(dvmHardware hardware, const std::string& needs,
                              const Attempt& attempt) {
  switch (attempt.result) {
    case Opened::kYes:
      return Reachable(needs);
    case Opened::kMissing:
      return Unreachable(hardware, needs, false, IsRoot());
    case Opened::kRefused:
      // Being root does not rule out a refusal, for instance under kernel lockdown, so root gets a
      // different answer from a user who lacks permission.
      return IsRoot() ? RefusedToRoot(needs) : Unreachable(hardware, needs, true, false);
    case Opened::kOther:
      break;
  }
  return Unchecked(needs, std::string("cannot open it: ") + std::strerror(attempt.error));
}

std::vector<int> OnlineProcessors(const HostFiles& files) {
  return NumberedNames(files.List(kCpuRoot), "cpu");
}

dvmHardwareAccess MsrAccess(const HostFiles& files, std::uint32_t package) {
  const auto processor = FirstProcessorOfPackage(files, package);
  // Without a processor number there is no device path to try, so this answer names the topology
  // as the cause.
  if (!processor) {
    return {true, false, "a processor of package " + std::to_string(package),
            "the kernel's topology (" + std::string(kCpuRoot) + ") lists none; mount sysfs"};
  }
  const std::string device = MsrDevice(*processor);
  return FromAttempt(dvmHardware::msr, device, Open(files.Path(device), O_RDWR));
}

dvmHardwareAccess ClockAccess(const HostFiles& files) {
  const Attempt driver = Open(files.Path("/dev/rtc0"), O_RDONLY);
  const Attempt ports = Open(files.Path(kPortDevice), O_RDONLY);
  // Either device is enough. The answer names /dev/rtc0 when both open.
  if (driver.result == Opened::kYes || ports.result == Opened::kYes) {
    return Reachable(driver.result == Opened::kYes ? "/dev/rtc0" : kPortDevice);
  }
  // A refusal can be mended; an absence of both cannot.
  for (const Attempt& attempt : {driver, ports}) {
    if (attempt.result == Opened::kRefused) {
      return FromAttempt(dvmHardware::cmosClock, kClockDevices, attempt);
    }
  }
  // Here neither device opened and neither was refused. An unclassified error is reported ahead of
  // a plain absence: the driver's if it has one, otherwise whatever the ports gave.
  return FromAttempt(dvmHardware::cmosClock, kClockDevices,
                     driver.result == Opened::kOther ? driver : ports);
}

dvmHardwareAccess CpufreqAccess(const HostFiles& files) {
  const std::vector<int> cores = OnlineProcessors(files);
  if (cores.empty()) {
    return Unreachable(dvmHardware::cpufreq, kCpuRoot, false, true);
  }
  // The first failure on any core decides the answer, so success means that all three files of
  // every listed core opened for writing. Opening them changes no setting.
  for (int core : cores) {
    const std::string directory = CpufreqDirectory(core);
    if (files.List(directory).empty()) {
      return Unreachable(dvmHardware::cpufreq, directory, false, true);
    }
    for (const char* name : kCpufreqWrites) {
      const std::string file = directory + "/" + name;
      const Attempt attempt = Open(files.Path(file), O_WRONLY);
      if (attempt.result != Opened::kYes) {
        return FromAttempt(dvmHardware::cpufreq, "write access to " + file, attempt);
      }
    }
  }
  return Reachable("write access to " + CpufreqDirectory(cores.front()));
}

}  // namespace

std::optional<unsigned int> FirstProcessorOfPackage(const HostFiles& files, std::uint32_t package) {
  const auto packages = ProcessorPackages(files);
  // `package` is a position, not a kernel id: with package ids 0 and 2, position 1 selects id 2
  // and position 2 gives nothing.
  if (package >= packages.size()) return std::nullopt;
  return static_cast<unsigned int>(std::next(packages.begin(), package)->second.front());
}

std::optional<dvmHardwareAccess> DeviceFileAccess(const HostFiles& files, dvmHardware hardware,
                                                  std::uint32_t package) {
  switch (hardware) {
    case dvmHardware::msr:
      return MsrAccess(files, package);
    case dvmHardware::ioPorts:
      return FromAttempt(hardware, kPortDevice, Open(files.Path(kPortDevice), O_RDONLY));
    case dvmHardware::cmosClock:
      return ClockAccess(files);
    case dvmHardware::cpufreq:
      return CpufreqAccess(files);
    // Sensors have no device file to probe; the empty result lets LinuxPlatform::Access fall back
    // to the base class.
    case dvmHardware::healthSensors:
      break;
  }
  return std::nullopt;
}

}  // namespace qvs
