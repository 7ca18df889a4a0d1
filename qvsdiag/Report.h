// Readable forms of the identification, catalogue and test result replies.
#pragma once

#include <ostream>
#include <pugixml.hpp>

namespace qvsdiag {

// Every device element under `root`: name, caption, description, properties, tests with their
// parameters, and the device's errors.
void PrintDevices(std::ostream& out, pugi::xml_node root);

// A test result: state, elapsed time, the test's output and each error.
void PrintTestResult(std::ostream& out, pugi::xml_node result);

// A device's diagnosis result: its state, elapsed time and each finding in order.
void PrintDiagnosisResult(std::ostream& out, pugi::xml_node result);

}  // namespace qvsdiag
