// The checks of the consumers of qvsdiag's reports, run on the files the tests produce: the JSON
// lines against docs/qvsdiag.schema.json (python3-jsonschema), the JUnit report against the CI
// schema junit-10.xsd (xmllint), the metrics with promtool. Each returns the tool's complaint, or
// an empty text when the report passes.
#pragma once

#include <filesystem>
#include <string>

namespace qvsdiag_test {

std::string JsonSchemaViolations(const std::string& jsonLines);
std::string JUnitSchemaViolations(const std::filesystem::path& report);
std::string PromtoolViolations(const std::filesystem::path& metrics);

// Runs `command` through the shell and returns its standard output and error; `status` is its
// exit status.
std::string RunTool(const std::string& command, int& status);

}  // namespace qvsdiag_test
