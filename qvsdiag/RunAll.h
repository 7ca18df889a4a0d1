// run-all: every test of the named devices (default: every device identification finds), in each
// device's test order. A test is skipped, with its reason, when it is unavailable, when it is
// destructive, interactive or needs media, equipment or a window and the matching option does not
// allow it, and with --quick when it is not flagged quick. Each result is printed as it ends and a
// summary follows; an interrupt cancels the running test and skips the rest.
#pragma once

#include "Component.h"
#include "Durations.h"
#include "Options.h"
#include "Reports.h"

namespace qvsdiag {

// 0 when every test that ran passed, 1 otherwise (and after a cancel).
// `durations` gives each test's expected time and learns the new ones.
int RunAll(Component& component, const Options& options, Reports& reports, Durations& durations);

}  // namespace qvsdiag
