// The default back end: the machine itself through the Linux kernel's interfaces
// (docs/platform.md).
#pragma once

#include <memory>

#include "hostapi/qvsapi.h"
#include "qvscommon/platform/Platform.h"

namespace qvs {

// Reads its files under the root that QVS_SYSROOT names (HostFiles) and captures the process's
// affinity mask and the QVS_FACTORY / QVS_DIAGS_CD flags now.
QVS_API std::unique_ptr<Platform> MakeLinuxPlatform();

}  // namespace qvs
