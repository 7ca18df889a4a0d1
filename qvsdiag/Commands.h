// qvsdiag's commands. Each returns the exit status; failures of the component library are
// thrown as ComponentError.
#pragma once

#include "Options.h"
#include "Version.h"

namespace qvsdiag {

// qvsdiag's own version, shown when the component cannot say its version.
inline constexpr const char* kProgramVersion = VELMO_VERSION;

int RunCommand(const Options& options);

// The component's version from its getDiagVersion reply, else qvsdiag's own.
int PrintVersion(const Options& options);

}  // namespace qvsdiag
