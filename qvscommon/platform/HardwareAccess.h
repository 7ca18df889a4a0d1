// The answers of dvmCheckHardwareAccess: what a hardware test needs, and the words that tell a
// user what is missing and what would help. The Linux back end and the scripted platform share
// them, so a scripted machine says exactly what a real one would.
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/dvm.h"

namespace qvs {

class Platform;

dvmHardwareAccess Reachable(const std::string& needs);
// `present`: the device exists; `permitted`: this user may use it.
dvmHardwareAccess Unreachable(dvmHardware hardware, const std::string& needs, bool present,
                              bool permitted);
// Refused although the user is root: a capability or the kernel's lockdown stands in the way.
dvmHardwareAccess RefusedToRoot(const std::string& needs);
dvmHardwareAccess Unchecked(const std::string& needs, const std::string& why);

std::string MsrDevice(std::uint32_t processor);
inline constexpr const char* kPortDevice = "/dev/port";
inline constexpr const char* kClockDevices = "/dev/rtc0 or /dev/port";
std::string CpufreqDirectory(unsigned int core);

// From the platform's health flag and sensors: a sensor of the package (zone 3, instance
// package + 1) whose "Temperature" property holds a reading.
dvmHardwareAccess SensorAccess(Platform& platform, std::uint32_t package);

}  // namespace qvs
