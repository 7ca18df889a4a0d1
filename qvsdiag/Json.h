// The JSON lines of --json: one object per line, each with a "record" field saying what it is.
// A "run" record (with "schemaVersion") comes first and a "summary" record last. Field names are
// documented in docs/qvsdiag.md and docs/qvsdiag.schema.json; the schema version is raised when a
// field is renamed or removed, never for an added one.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <pugixml.hpp>
#include <string>

#include "Outcome.h"
#include "RunReport.h"

namespace qvsdiag {

inline constexpr int kJsonSchemaVersion = 2;

// The first line: the schema version, the command and the environment.
void PrintRunJson(std::ostream& out, const RunReport& report);

// One line per device element under `root` (`record` "device" for id, "catalogEntry" for
// catalog), then one "error" line per error element directly under it (or for `root` itself when
// the reply is an error).
void PrintDevicesJson(std::ostream& out, pugi::xml_node root, const char* record);

// An "error" line for an error element.
void PrintErrorJson(std::ostream& out, pugi::xml_node error);

// An "error" line for a fault qvsdiag found itself, under the key the component uses for it.
void PrintHostErrorJson(std::ostream& out, const std::string& key, const std::string& detail,
                        const std::string& text);

// `package`: the package the device tests, when known.
void PrintOutcomeJson(std::ostream& out, const TestOutcome& outcome, const Package* package);

// A "diagnosis" line for a diagnosis result (or an error reply to it).
void PrintDiagnosisJson(std::ostream& out, const std::string& device, pugi::xml_node reply);

// The last line: the counts of the outcomes, when the invocation ended and its exit status.
void PrintSummaryJson(std::ostream& out, const RunReport& report, int exitStatus);

// One record of another command (host-check) as a line of its own.
void PrintJsonLine(std::ostream& out, const nlohmann::ordered_json& record);

}  // namespace qvsdiag
