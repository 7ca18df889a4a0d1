// The --ocp report: the Open Compute Project's Test and Validation output, schema version 2.0, as
// JSON lines. The machine is the DUT, each processor package one of its hardware infos, the
// kernel, qvsdiag and the component its software infos; each test is one test step with its
// output as logs, the numbers it measured, a PASS or FAIL diagnosis and how the step ended.
#pragma once

#include <string>

#include "RunReport.h"

namespace qvsdiag {

// `path` "-" writes to standard output. Throws std::runtime_error naming the file and the reason
// when it cannot be written.
void WriteOcp(const std::string& path, const RunReport& report);

}  // namespace qvsdiag
