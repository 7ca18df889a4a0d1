#include "cpu/PackageTopology.h"

#include <map>

#include "cpu/CPUDevice.h"
#include "hostapi/dvm.h"

namespace {

constexpr int kMaskBits = 32;

bool Schedulable(int processor, std::uint32_t available) {
  return processor < kMaskBits && (available & (std::uint32_t{1} << processor)) != 0;
}

}  // namespace

std::vector<int> LogicalProcessorsOfPackage(int package) {
  std::map<std::int32_t, std::vector<int>> byPackage;
  for (const dvmProcessorPackage& entry : dvmGetProcessorPackages()) {
    byPackage[entry.package].push_back(static_cast<int>(entry.processor));
  }
  if (package < 0 || package >= static_cast<int>(byPackage.size())) return {};
  auto found = byPackage.begin();
  std::advance(found, package);
  return found->second;
}

int PinnedProcessorOfPackage(int package) {
  const std::vector<int> processors = LogicalProcessorsOfPackage(package);
  if (processors.empty()) return -1;
  const std::uint32_t available = dvmGetCpuAvailMask();
  for (int processor : processors) {
    if (Schedulable(processor, available)) return processor;
  }
  return processors.front();
}

void FillLinearProcNumber(const DeviceSet& devices) {
  for (int& entry : LinearProcNumber) entry = -1;
  for (const Device* device : devices) {
    const auto* processor = dynamic_cast<const CPUDevice*>(device);
    if (!processor || processor->processorNumber < 0 ||
        processor->processorNumber >= kLinearProcSlots) {
      continue;
    }
    LinearProcNumber[processor->processorNumber] =
        PinnedProcessorOfPackage(processor->processorNumber);
  }
}
