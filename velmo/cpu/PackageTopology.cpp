/*
 * Groups the operating system's processors by package and picks one of each package for pinned
 * work. Packages are addressed by their position in the sorted list, not by their id, and a
 * device's processorNumber is used as that position. FillLinearProcNumber reads the topology and
 * the mask once, so all its entries come from the same snapshot.
 */
#include "cpu/PackageTopology.h"

#include <map>
#include <utility>

#include "cpu/CPUDevice.h"
#include "hostapi/dvm.h"

namespace {

constexpr int kMaskBits = 32;

bool Schedulable(int processor, std::uint32_t available) {
  // The range is checked first because shifting a 32-bit value by 32 or more is undefined.
  return processor < kMaskBits && (available & (std::uint32_t{1} << processor)) != 0;
}

}  // namespace

namespace {

// The processors of each package, packages in ascending id.
std::vector<std::vector<int>> PackagesInOrder() {
  // The map sorts by id, so packages with ids 0 and 3 end up at positions 0 and 1.
  std::map<std::int32_t, std::vector<int>> byPackage;
  for (const dvmProcessorPackage& entry : dvmGetProcessorPackages()) {
    byPackage[entry.package].push_back(static_cast<int>(entry.processor));
  }
  std::vector<std::vector<int>> packages;
  for (auto& [id, processors] : byPackage) packages.push_back(std::move(processors));
  return packages;
}

std::vector<int> ProcessorsOf(const std::vector<std::vector<int>>& packages, int package) {
  if (package < 0 || package >= static_cast<int>(packages.size())) return {};
  return packages[static_cast<std::size_t>(package)];
}

int PinnedProcessorOf(const std::vector<int>& processors, std::uint32_t available) {
  // For processors 4 and 5 and a mask of 0x20, 4 is passed over and 5 returned.
  for (int processor : processors) {
    if (Schedulable(processor, available)) return processor;
  }
  return processors.empty() ? -1 : processors.front();
}

}  // namespace

std::vector<int> LogicalProcessorsOfPackage(int package) {
  return ProcessorsOf(PackagesInOrder(), package);
}

int PinnedProcessorOfPackage(int package) {
  return PinnedProcessorOf(LogicalProcessorsOfPackage(package), dvmGetCpuAvailMask());
}

void FillLinearProcNumber(const DeviceSet& devices) {
  for (int& entry : LinearProcNumber) entry = -1;
  const std::vector<std::vector<int>> packages = PackagesInOrder();
  const std::uint32_t available = dvmGetCpuAvailMask();
  for (const Device* device : devices) {
    const auto* processor = dynamic_cast<const CPUDevice*>(device);
    // Devices of other classes and numbers outside the table are skipped.
    if (!processor || processor->processorNumber < 0 ||
        processor->processorNumber >= kLinearProcSlots) {
      continue;
    }
    LinearProcNumber[processor->processorNumber] =
        PinnedProcessorOf(ProcessorsOf(packages, processor->processorNumber), available);
  }
}
