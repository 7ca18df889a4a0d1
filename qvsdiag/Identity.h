// The processor's identity from sources that do not depend on the firmware tables: CPUID of the
// processor qvsdiag runs on, the operating system's CPU topology and the time-stamp counter rate.
// host-check compares them with the SMBIOS processor structures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvsdiag {

struct Signature {
  unsigned family = 0;  // the displayed family: base family, plus the extended family for 0xF
  unsigned model = 0;   // with the extended model bits for families 6 and 0xF
  unsigned stepping = 0;
};

// Decodes a CPUID leaf 1 EAX value (also the processor ID of an SMBIOS processor structure).
Signature DecodeSignature(std::uint32_t eax);

struct CpuidIdentity {
  std::string vendor;  // "GenuineIntel", "AuthenticAMD", ...
  std::uint32_t signatureEax = 0;
  std::string brand;  // empty when the processor has no brand string
};

CpuidIdentity ReadCpuid();

struct Topology {
  int packages = 0;
  int cores = 0;
  int threads = 0;  // online logical processors
};

// From the topology files of the online processors under `cpuRoot` (the kernel's
// /sys/devices/system/cpu); nothing when there are none.
std::optional<Topology> ReadTopology(const std::string& cpuRoot);

// The time-stamp counter's rate over about `milliseconds`; nothing when the counter did not move.
std::optional<double> MeasureTscMHz(int milliseconds);

}  // namespace qvsdiag
