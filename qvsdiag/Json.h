// The JSON lines of --json: one object per line, each with a "record" field saying what it is
// (device, result, summary, error). Field names are documented in docs/qvsdiag.md and only ever
// added to, never renamed.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <pugixml.hpp>
#include <vector>

#include "Outcome.h"

namespace qvsdiag {

// One "device" line per device element under `root`, then one "error" line per error element
// directly under it (or for `root` itself when the reply is an error).
void PrintDevicesJson(std::ostream& out, pugi::xml_node root);

void PrintOutcomeJson(std::ostream& out, const TestOutcome& outcome);

void PrintSummaryJson(std::ostream& out, const std::vector<TestOutcome>& outcomes);

// One record of another command (host-check) as a line of its own.
void PrintJsonLine(std::ostream& out, const nlohmann::ordered_json& record);

}  // namespace qvsdiag
