#include "Readiness.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qvsdiag {

const std::vector<HardwareTest>& HardwareTests() {
  static const std::vector<HardwareTest> tests = {
      {"realTimeClockTest", dvmHardware::cmosClock, false},
      {"refreshTimerTest", dvmHardware::ioPorts, false},
      {"mcaTest", dvmHardware::msr, true},
      {"powerStateTest", dvmHardware::cpufreq, false},
      {"proctemperatureTest", dvmHardware::healthSensors, true},
  };
  return tests;
}

std::uint32_t PackageOfDevice(const std::string& device) {
  const auto digits = std::find_if(device.rbegin(), device.rend(), [](char c) {
                        return !std::isdigit(static_cast<unsigned char>(c));
                      }).base();
  if (digits == device.end() || device.end() - digits > 9) return 0;
  return static_cast<std::uint32_t>(std::strtoul(&*digits, nullptr, 10));
}

std::optional<dvmHardwareAccess> TestAccess(const std::string& device, const std::string& test) {
  for (const HardwareTest& entry : HardwareTests()) {
    if (test != entry.test) continue;
    return dvmCheckHardwareAccess(entry.hardware, entry.perPackage ? PackageOfDevice(device) : 0);
  }
  return std::nullopt;
}

std::string AccessReason(const dvmHardwareAccess& access) {
  return "needs " + access.needs + (access.remedy.empty() ? "" : ": " + access.remedy);
}

std::string UnreachableReason(const std::string& device, const std::string& test) {
  const auto access = TestAccess(device, test);
  if (!access || !access->checked || access->ready) return "";
  return AccessReason(*access);
}

}  // namespace qvsdiag
