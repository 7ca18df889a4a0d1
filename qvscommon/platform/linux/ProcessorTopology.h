// The kernel's processor topology: which physical package each online logical processor belongs
// to, from sysfs (topology/physical_package_id).
#pragma once

#include <map>
#include <vector>

#include "qvscommon/platform/linux/HostFiles.h"

namespace qvs {

// Logical processors by physical package id, packages and processors in ascending order. A
// processor without topology, or whose "online" file reads 0, is offline and left out.
std::map<long long, std::vector<int>> ProcessorsByPackage(const HostFiles& files);

}  // namespace qvs
