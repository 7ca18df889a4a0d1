// host-check: what the host framework library finds on this machine. It calls the library
// directly; the component is not loaded. It ends with a cross-check of the machine's identity:
// CPUID, the operating system's topology and the time-stamp counter rate against the SMBIOS
// processor structures, every disagreement flagged.
#pragma once

#include <ostream>

#include "Options.h"

namespace qvsdiag {

int HostCheck(const Options& options, std::ostream& out);

}  // namespace qvsdiag
