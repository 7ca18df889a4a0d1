// Whether this user can open the device files a hardware test needs, found without touching the
// hardware: each file is opened and closed again, and the kernel's answer (no such file, refused)
// becomes the reason and the remedy.
#pragma once

#include <cstdint>
#include <optional>

#include "hostapi/dvm.h"
#include "qvscommon/platform/linux/HostFiles.h"

namespace qvs {

// The device files of msr, ioPorts, cmosClock and cpufreq; nothing for any other hardware.
std::optional<dvmHardwareAccess> DeviceFileAccess(const HostFiles& files, dvmHardware hardware,
                                                  std::uint32_t package);

// The lowest online logical processor of the package-th package (PHYSICALCPU<package>), the
// packages counted in ascending order of the kernel's package ids.
std::optional<unsigned int> FirstProcessorOfPackage(const HostFiles& files, std::uint32_t package);

}  // namespace qvs
