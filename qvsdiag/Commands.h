// qvsdiag's commands. Each returns the exit status; failures of the component library are
// thrown as ComponentError.
#pragma once

#include "Options.h"

namespace qvsdiag {

// qvsdiag's own version, shown when the component cannot say its version.
inline constexpr const char* kProgramVersion = "8.6.0.3755A";

int RunCommand(const Options& options);

// The component's version from its getDiagVersion reply, else qvsdiag's own.
int PrintVersion(const Options& options);

}  // namespace qvsdiag
