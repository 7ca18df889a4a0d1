/*
 * Turns a finished run into a JUnit XML report with one testsuite per device and one testcase per
 * outcome. WriteJUnit builds the whole document in memory: AddTestCase returns what each case
 * counts for, and these counts are summed into the suite and then into the root element. The file
 * is opened only after the document is complete, and a failure to write it is thrown as an
 * exception.
 */
#include "JUnit.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <stdexcept>

#include "Xml.h"

namespace qvsdiag {

namespace {

// Totals for a testcase, a suite or the whole run. A single testcase has `tests` 1 and at most one
// of failures, errors and skipped set to 1.
struct Counts {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  int skipped = 0;
  double time = 0;

  void Add(const Counts& other) {
    tests += other.tests;
    failures += other.failures;
    errors += other.errors;
    skipped += other.skipped;
    time += other.time;
  }
};

// Seconds with millisecond precision, always three decimals.
std::string Seconds(double seconds) {
  // Rounds to whole milliseconds before formatting: 0.0126 becomes 13 ms and prints as "0.013".
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::round(seconds * 1000) / 1000);
  return text;
}

// Called once the counts are complete, after the child elements exist. The attributes still appear
// in the element's start tag, because the document is written out only later.
void SetCounts(pugi::xml_node element, const Counts& counts, bool withSkipped) {
  element.append_attribute("tests") = counts.tests;
  element.append_attribute("failures") = counts.failures;
  element.append_attribute("errors") = counts.errors;
  // The schema has no skipped count on testsuites.
  if (withSkipped) element.append_attribute("skipped") = counts.skipped;
  element.append_attribute("time") = Seconds(counts.time).c_str();
}

// Strips commas as well as white space from the front, so ", timeout" becomes "timeout". Text made
// only of these characters becomes empty, which makes ErrorMessage fall back to the verdict.
std::string TrimmedStart(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n,");
  return first == std::string::npos ? "" : text.substr(first);
}

std::string ErrorMessage(const TestOutcome& outcome) {
  const std::string problem = TrimmedStart(ProblemText(outcome));
  return problem.empty() ? "the test ended " + outcome.verdict : problem;
}

// Prefixes the host name when it is known, as in "host1.PHYSICALCPU0", so that the same device on
// different machines gets different class names.
std::string ClassName(const RunReport& report, const std::string& device) {
  const auto& hostname = report.environment.hostname;
  return hostname ? *hostname + "." + device : device;
}

// Adds the testcase and returns what it counts for.
Counts AddTestCase(pugi::xml_node suite, const std::string& className, const TestOutcome& outcome) {
  Counts counts;
  counts.tests = 1;
  counts.time = outcome.elapsedSeconds;
  pugi::xml_node testcase = suite.append_child("testcase");
  testcase.append_attribute("name") = CaseName(outcome).c_str();
  testcase.append_attribute("classname") = className.c_str();
  testcase.append_attribute("time") = Seconds(outcome.elapsedSeconds).c_str();
  // A skipped test returns here with only its reason, so it writes no output element. Its elapsed
  // time still counts towards the totals.
  if (outcome.verdict == kSkipped) {
    testcase.append_child("skipped").append_attribute("message") = outcome.reason.c_str();
    counts.skipped = 1;
    return counts;
  }
  if (outcome.verdict != xml::passed) {
    // Canceled and blocked tests are reported as errors, and any other verdict that is neither
    // passed nor skipped as a failure. The same flag selects the counter below, so element and
    // count stay in step.
    const bool failed = outcome.verdict != xml::canceled && outcome.verdict != xml::blocked;
    pugi::xml_node problem = testcase.append_child(failed ? "failure" : "error");
    const std::string message = ErrorMessage(outcome);
    problem.append_attribute("message") = message.c_str();
    // The type is the outcome's key, or the verdict when there is no key, as in "failed".
    problem.append_attribute("type") =
        (outcome.key.empty() ? outcome.verdict : outcome.key).c_str();
    // The output is repeated below the message although system-out also holds it, so the problem
    // element can be read alone.
    problem.text() = (outcome.output.empty() ? message : message + "\n" + outcome.output).c_str();
    (failed ? counts.failures : counts.errors) = 1;
  }
  if (!outcome.output.empty()) testcase.append_child("system-out").text() = outcome.output.c_str();
  return counts;
}

void AddProperty(pugi::xml_node properties, const std::string& name, const std::string& value) {
  pugi::xml_node property = properties.append_child("property");
  property.append_attribute("name") = name.c_str();
  property.append_attribute("value") = value.c_str();
}

template <typename Value>
void AddKnown(pugi::xml_node properties, const std::string& name,
              const std::optional<Value>& value) {
  // An unknown value leaves the property out, so a reader can tell it from one that is known but
  // empty.
  if (!value) return;
  // The branch is chosen at compile time, since std::to_string does not accept a string. Any other
  // type used here must be a number that it accepts.
  if constexpr (std::is_same_v<Value, std::string>) {
    AddProperty(properties, name, *value);
  } else {
    AddProperty(properties, name, std::to_string(*value));
  }
}

void AddPackageProperties(pugi::xml_node properties, const Package& package) {
  // All packages share the suite's one flat property list, so the index keeps them apart, as in
  // "package.0.socket" and "package.1.socket".
  const std::string prefix = "package." + std::to_string(package.index) + ".";
  AddKnown(properties, prefix + "socket", package.socket);
  AddKnown(properties, prefix + "serialNumber", package.serialNumber);
  AddKnown(properties, prefix + "assetTag", package.assetTag);
  AddKnown(properties, prefix + "manufacturer", package.manufacturer);
  AddKnown(properties, prefix + "vendor", package.vendor);
  AddKnown(properties, prefix + "family", package.family);
  AddKnown(properties, prefix + "model", package.model);
  AddKnown(properties, prefix + "stepping", package.stepping);
  AddKnown(properties, prefix + "brand", package.brand);
  AddKnown(properties, prefix + "microcode", package.microcode);
}

// Each suite repeats the run's whole environment, including every package; only the "package"
// property depends on the device.
void AddEnvironment(pugi::xml_node suite, const RunReport& report, const std::string& device) {
  const Environment& environment = report.environment;
  pugi::xml_node properties = suite.append_child("properties");
  AddKnown(properties, "hostname", environment.hostname);
  AddKnown(properties, "machineId", environment.machineId);
  AddProperty(properties, "qvsdiagVersion", environment.qvsdiagVersion);
  AddKnown(properties, "componentVersion", environment.componentVersion);
  AddKnown(properties, "kernelRelease", environment.kernelRelease);
  AddProperty(properties, "platform", environment.platform);
  AddProperty(properties, "virtualised", environment.virtualised ? "true" : "false");
  AddKnown(properties, "hypervisorVendor", environment.hypervisorVendor);
  AddProperty(properties, "commandLine", CommandLineText(report));
  AddProperty(properties, "startTime", Rfc3339(environment.start));
  if (environment.end) AddProperty(properties, "endTime", Rfc3339(*environment.end));
  // Links the suite to its "package.N." properties. A device without an entry in the map gets no
  // such property.
  const auto package = report.devicePackages.find(device);
  if (package != report.devicePackages.end()) {
    AddProperty(properties, "package", std::to_string(package->second));
  }
  for (const Package& each : environment.packages) AddPackageProperties(properties, each);
}

// The start of the device's first test that ran, else of the run.
std::string SuiteTimestamp(const RunReport& report, const std::string& device) {
  // Outcomes without a start time are passed over, so a device whose first test was skipped takes
  // the time of a later one.
  for (const TestOutcome& outcome : report.outcomes) {
    if (outcome.device == device && outcome.start) return Rfc3339(*outcome.start);
  }
  return Rfc3339(report.environment.start);
}

}  // namespace

void WriteJUnit(const std::string& path, const RunReport& report) {
  pugi::xml_document document;
  pugi::xml_node suites = document.append_child("testsuites");
  suites.append_attribute("name") = "qvsdiag";
  Counts total;
  int id = 0;
  // The suites follow the order DevicesOf gives, with ids counting up from 0. For each device all
  // outcomes are scanned and filtered, so its cases keep the order of the report.
  for (const std::string& device : DevicesOf(report.outcomes)) {
    pugi::xml_node suite = suites.append_child("testsuite");
    suite.append_attribute("name") = device.c_str();
    suite.append_attribute("id") = id++;
    suite.append_attribute("timestamp") = SuiteTimestamp(report, device).c_str();
    if (report.environment.hostname) {
      suite.append_attribute("hostname") = report.environment.hostname->c_str();
    }
    AddEnvironment(suite, report, device);
    const std::string className = ClassName(report, device);
    Counts counts;
    for (const TestOutcome& outcome : report.outcomes) {
      if (outcome.device == device) counts.Add(AddTestCase(suite, className, outcome));
    }
    SetCounts(suite, counts, true);
    total.Add(counts);
  }
  SetCounts(suites, total, false);
  // An existing report at this path is truncated.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) document.save(file, "  ", pugi::format_default, pugi::encoding_utf8);
  // The flush pushes buffered data out so that a late write error, such as a full disk, is noticed
  // here. A file that could not be opened also ends up in this branch, because the stream is
  // already in a failed state.
  if (!file.flush()) {
    throw std::runtime_error("cannot write the JUnit report '" + path +
                             "': " + std::strerror(errno));
  }
}

}  // namespace qvsdiag
