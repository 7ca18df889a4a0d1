// The SMBIOS XML for machines without firmware tables (many virtual machines), built from the
// kernel's view of the processors: sysfs topology and caches, cpufreq and /proc/cpuinfo. It has the
// firmware decoder's shape, marked source="synthesized" (docs/smbios.md).
#pragma once

#include "hostapi/XmlObject.h"
#include "qvscommon/platform/linux/HostFiles.h"

namespace qvs {

XmlObject SynthesizeSmbios(const HostFiles& files);

}  // namespace qvs
