/*
 * Groups online processors by physical package, relying on the ascending order of the map's keys
 * for the packages.
 */
#include "qvscommon/platform/linux/ProcessorTopology.h"

#include <string>

namespace qvs {

namespace {

const char* const kCpuRoot = "/sys/devices/system/cpu";

}  // namespace

std::map<long long, std::vector<int>> ProcessorsByPackage(const HostFiles& files) {
  std::map<long long, std::vector<int>> packages;
  for (int cpu : NumberedNames(files.List(kCpuRoot), "cpu")) {
    const std::string directory = std::string(kCpuRoot) + "/cpu" + std::to_string(cpu);
    // A missing "online" file counts as online: the kernel gives none to a processor that cannot
    // be taken offline.
    if (files.Number(directory + "/online").value_or(1) == 0) continue;
    const auto package = files.Number(directory + "/topology/physical_package_id");
    // Recent kernels keep the topology of an offline processor with package -1.
    if (package && *package >= 0) packages[*package].push_back(cpu);
  }
  return packages;
}

}  // namespace qvs
