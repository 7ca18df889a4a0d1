// The --metrics report: the run's results in the Prometheus text exposition format, for the
// textfile collector of a node exporter. The file is replaced atomically (a temporary file in the
// same folder, then a rename), so a scrape never sees half of it.
#pragma once

#include <string>

#include "RunReport.h"

namespace qvsdiag {

// Throws std::runtime_error naming the file and the reason when it cannot be written.
void WriteMetrics(const std::string& path, const RunReport& report, int exitStatus);

// A label value in the exposition format's escaping: backslash, double quote and line feed.
std::string EscapeLabelValue(const std::string& value);

}  // namespace qvsdiag
