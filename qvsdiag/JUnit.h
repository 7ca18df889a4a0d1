// The JUnit XML report of --junit: one testsuite per device, one testcase per test. A failed test
// carries a failure element, a canceled or blocked one an error element (the processor did not
// fail, the run did not finish), a skipped one a skipped element; the test's output goes to
// system-out. The form is the one CI systems commonly read.
#pragma once

#include <string>
#include <vector>

#include "Outcome.h"

namespace qvsdiag {

// Throws std::runtime_error naming the file and the reason when it cannot be written.
void WriteJUnit(const std::string& path, const std::vector<TestOutcome>& outcomes);

// WriteJUnit, saying on stderr why it could not; false then.
bool SaveJUnit(const std::string& path, const std::vector<TestOutcome>& outcomes);

}  // namespace qvsdiag
