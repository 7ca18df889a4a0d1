// The kernel's view of the processors: /proc/cpuinfo and the sysfs topology, read alike by the
// SMBIOS synthesizer and the package facts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hostapi/HostFacts.h"
#include "qvscommon/platform/linux/HostFiles.h"

namespace qvs {

using CpuInfoFields = std::map<std::string, std::string>;

std::string CpuDirectory(int cpu);

// /proc/cpuinfo as one field map per "processor" number.
std::map<int, CpuInfoFields> ParseCpuInfo(const std::string& text);

// Logical processors by physical package id, packages and processors in ascending order. A
// processor without topology, or whose "online" file reads 0, is offline and left out.
std::map<long long, std::vector<int>> ProcessorPackages(const HostFiles& files);

// Identity and microcode of each package, from its first logical processor's cpuinfo block; the
// microcode from sysfs where cpuinfo has none.
std::vector<dvmPackageFacts> ReadPackageFacts(const HostFiles& files);

}  // namespace qvs
