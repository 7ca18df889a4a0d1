/*
 * Runs external validators through the shell and returns their complaints as text, where an empty
 * string means the input was accepted. Each schema or metrics check builds a command line, and
 * Violations passes it to RunTool and folds exit status and output into that one string. A
 * validator that is not installed therefore shows up as a violation too.
 */
#include "ReportChecks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvsdiag_test {

namespace {

namespace fs = std::filesystem;

// Only paths of the source tree and the tests' own temporary files are quoted here.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Output of a successful tool is dropped, while a silent failure becomes, say, "exit status 3", so
// it cannot pass for acceptance.
std::string Violations(const std::string& command) {
  int status = 0;
  const std::string output = RunTool(command, status);
  return status == 0 ? "" : output.empty() ? "exit status " + std::to_string(status) : output;
}

}  // namespace

std::string RunTool(const std::string& command, int& status) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return "cannot start: " + command;
  }
  std::string output;
  char buffer[4096];
  // Reads to the end before pclose, since closing early could stop a tool that is still writing.
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, count);
  }
  const int result = pclose(pipe);
  status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string JsonSchemaViolations(const std::string& jsonLines) {
  std::string name = (fs::temp_directory_path() / "qvsdiag-json-XXXXXX").string();
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) return "cannot create a temporary file";
  close(descriptor);
  // The temporary stream is flushed and closed when this statement ends, before the validator
  // opens the file.
  std::ofstream(name, std::ios::binary) << jsonLines;
  const std::string violations = Violations(
      "python3 " + Quoted(std::string(QVS_SOURCE_DIR) + "/tests/qvsdiag/validate_json_lines.py") +
      " " + Quoted(std::string(QVS_SOURCE_DIR) + "/docs/qvsdiag.schema.json") + " " + Quoted(name));
  fs::remove(name);
  return violations;
}

std::string JUnitSchemaViolations(const fs::path& report) {
  return Violations("xmllint --noout --schema " +
                    Quoted(std::string(QVS_FIXTURES_DIR) + "/junit/junit-10.xsd") + " " +
                    Quoted(report.string()));
}

std::string PromtoolViolations(const fs::path& metrics) {
  return Violations("promtool check metrics < " + Quoted(metrics.string()));
}

}  // namespace qvsdiag_test
