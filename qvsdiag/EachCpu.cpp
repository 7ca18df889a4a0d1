/*
 * Finds the package and logical processors behind a device name and turns one test into the list
 * of its runs. ExpandTest asks PlaceOfDevice, which parses the name with PackageNumber and looks
 * it up in the host library's topology, read afresh on each call. A name or package that cannot be
 * placed is no error: the test then gets a single run without a processor.
 */
#include "EachCpu.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>

#include "hostapi/dvm.h"

namespace qvsdiag {

namespace {

constexpr const char* kPinnedTests[] = {"mmxRegisterTest", "cacheTest", "speedTest",
                                        "realTimeClockTest", "refreshTimerTest"};
constexpr const char* kPackagePrefix = "PHYSICALCPU";
constexpr int kMaskBits = 32;

}  // namespace

// Accepts one to four digits after the prefix, so atoi cannot overflow: "PHYSICALCPU12" gives 12,
// while "PHYSICALCPU" and "PHYSICALCPU12345" give nothing.
std::optional<int> PackageNumber(const std::string& device) {
  const std::string prefix = kPackagePrefix;
  if (device.compare(0, prefix.size(), prefix) != 0 || device.size() == prefix.size() ||
      device.size() > prefix.size() + 4) {
    return std::nullopt;
  }
  const std::string digits = device.substr(prefix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::atoi(digits.c_str());
}

bool IsPinnedTest(const std::string& test) {
  return std::find(std::begin(kPinnedTests), std::end(kPinnedTests), test) !=
         std::end(kPinnedTests);
}

std::optional<PackagePlace> PlaceOfDevice(const std::string& device) {
  const std::optional<int> number = PackageNumber(device);
  if (!number) return std::nullopt;
  // The map sorts by package id, and the device number counts positions in it: with ids 0 and 3,
  // PHYSICALCPU1 is the package with id 3.
  std::map<std::int32_t, std::vector<int>> byPackage;
  for (const dvmProcessorPackage& entry : dvmGetProcessorPackages()) {
    byPackage[entry.package].push_back(static_cast<int>(entry.processor));
  }
  if (*number >= static_cast<int>(byPackage.size())) return std::nullopt;
  const auto package = std::next(byPackage.begin(), *number);
  return PackagePlace{package->first, package->second};
}

std::optional<int> DefaultProcessor(const PackagePlace& package) {
  if (package.processors.empty()) return std::nullopt;
  const std::uint32_t available = dvmGetCpuAvailMask();
  for (int processor : package.processors) {
    // The mask has no bit for processors from 32 up, and shifting that far would be undefined, so
    // they are passed over. For processors 2 and 3 with mask 0x8, bit 0x4 is clear and 0x8 is set,
    // which gives 3.
    if (processor < kMaskBits && (available & (std::uint32_t{1} << processor)) != 0) {
      return processor;
    }
  }
  return package.processors.front();
}

// The result is never empty. With eachCpu, cacheTest on a package with processors 0 and 1 gives
// two places, cpu 0 and cpu 1.
std::vector<TestPlace> ExpandTest(const std::string& device, const std::string& test,
                                  bool eachCpu) {
  if (!eachCpu || !IsPinnedTest(test)) return {{device, test, std::nullopt}};
  const std::optional<PackagePlace> package = PlaceOfDevice(device);
  if (!package || package->processors.empty()) return {{device, test, std::nullopt}};
  std::vector<TestPlace> places;
  for (int processor : package->processors) places.push_back({device, test, processor});
  return places;
}

}  // namespace qvsdiag
