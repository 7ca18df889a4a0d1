// Where and when a report was made: the machine, its processor packages, the software versions and
// the run's start and end, read once per invocation and written into every report format. A value
// that cannot be read is left out, never guessed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qvsdiag {

using WallClock = std::chrono::system_clock;

// RFC 3339 in UTC with milliseconds: "2026-03-01T12:00:00.123Z".
std::string Rfc3339(WallClock::time_point time);

struct Package {
  int index = 0;  // 0-based, in the order of the SMBIOS processor structures or the kernel's ids
  std::optional<std::string> socket;
  std::optional<std::string> serialNumber;
  std::optional<std::string> assetTag;
  std::optional<std::string> manufacturer;  // as the firmware names it
  std::optional<std::string> vendor;        // the CPUID vendor
  std::optional<unsigned> family;
  std::optional<unsigned> model;
  std::optional<unsigned> stepping;
  std::optional<std::string> brand;
  std::optional<std::string> microcode;
  std::vector<int> processors;  // its logical processors, when the kernel says
};

struct Environment {
  WallClock::time_point start;
  std::optional<WallClock::time_point> end;  // set when the run has ended
  std::optional<std::string> hostname;
  std::optional<std::string> machineId;
  std::string qvsdiagVersion;
  std::optional<std::string> componentVersion;
  std::optional<std::string> kernelRelease;
  std::string platform;  // the host library's back end: "linux", "scripted:FILE"
  bool virtualised = false;
  std::optional<std::string> hypervisorVendor;
  std::vector<Package> packages;
};

// Reads it all now; `start` is when the invocation began.
Environment ReadEnvironment(WallClock::time_point start,
                            const std::optional<std::string>& componentVersion);

// "socket CPU2, Intel(R) Xeon(R) ..." from a socket designation and a processor version, either of
// which may be empty.
std::string PackageIdentityText(const std::string& socket, const std::string& version);

// That text for the n-th populated processor socket of the firmware's tables (as the component's
// identification names PHYSICALCPUn); empty when the firmware describes no such socket.
std::string FirmwarePackageIdentity(int index);

// The package that logical processor `cpu` belongs to, when the kernel says.
const Package* PackageOfProcessor(const Environment& environment, int cpu);

}  // namespace qvsdiag
