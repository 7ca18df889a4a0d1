// The JUnit XML report of --junit, in the form the common CI schema (junit-10.xsd) accepts: one
// testsuite per device with its start time, the machine's hostname and a properties block holding
// the environment, one testcase per test with a classname that stays unique across machines
// (HOSTNAME.DEVICE). A failed test carries a failure element whose type is the error's key, a
// canceled or blocked one an error element (the processor did not fail, the run did not finish),
// a skipped one a skipped element; the test's output goes to system-out.
#pragma once

#include <string>

#include "RunReport.h"

namespace qvsdiag {

// Throws std::runtime_error naming the file and the reason when it cannot be written.
void WriteJUnit(const std::string& path, const RunReport& report);

}  // namespace qvsdiag
