// host-check: what the host framework library finds on this machine. It calls the library
// directly; the component is not loaded.
#pragma once

#include <ostream>

#include "Options.h"

namespace qvsdiag {

int HostCheck(const Options& options, std::ostream& out);

}  // namespace qvsdiag
