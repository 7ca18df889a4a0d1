/*
 * Writes a run report as OCP test artifacts, one JSON object per line, to a file or to standard
 * output. Write sends the schema version first, then the run's start with the description of the
 * machine, the steps of each outcome, the run's errors and finally the run's end. All of them pass
 * through one ArtifactWriter, which holds the sequence number and the latest timestamp, so a
 * second writer for the same report would break the numbering. Ids made here, for packages,
 * software and steps, tie the artifacts to each other.
 */
#include "Ocp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "Xml.h"

namespace qvsdiag {

namespace {

using json = nlohmann::ordered_json;

// This id is declared in DutInfo and referred to by the errors in WriteStep; both must use the
// same text or the reference points nowhere.
constexpr const char* kComponentSoftware = "velmo";

// Every artifact carries the next sequence number, from 0 without gaps, and a timestamp that never
// goes back (a skipped test has no time of its own; it takes the one before it).
class ArtifactWriter {
 public:
  // Keeps a reference, so the stream must outlive the writer.
  explicit ArtifactWriter(std::ostream& out) : out_(out) {}

  void Write(const char* kind, json body, WallClock::time_point time) {
    // last_ starts at the clock's epoch. An artifact whose time lies before the previous one is
    // stamped with the previous time, which also covers a clock set back during the run.
    last_ = std::max(last_, time);
    json artifact = {
        {kind, std::move(body)}, {"sequenceNumber", sequence_++}, {"timestamp", Rfc3339(last_)}};
    out_ << artifact.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }

  // Only wraps the body with its step id and passes it to Write, so step and run artifacts draw on
  // the same sequence.
  void Step(const std::string& stepId, const char* kind, json body, WallClock::time_point time) {
    json artifact = {{"testStepId", stepId}, {kind, std::move(body)}};
    Write("testStepArtifact", std::move(artifact), time);
  }

 private:
  std::ostream& out_;
  int sequence_ = 0;
  WallClock::time_point last_;
};

// Steps refer to a package by this id and DutInfo declares it, so both have to build it here.
// Index 0 gives "package0".
std::string HardwareInfoId(const Package& package) {
  return "package" + std::to_string(package.index);
}

std::string PackageVersion(const Package& package) {
  // All three numbers or none: a partial version could be taken for a complete one. The empty
  // string tells HardwareInfo to leave the field out.
  if (!package.family || !package.model || !package.stepping) return "";
  return "family " + std::to_string(*package.family) + " model " + std::to_string(*package.model) +
         " stepping " + std::to_string(*package.stepping);
}

json HardwareInfo(const Package& package) {
  json info = {
      {"hardwareInfoId", HardwareInfoId(package)},
      {"name", package.brand.value_or("processor package " + std::to_string(package.index))},
      {"partType", "CPU"}};
  const std::string version = PackageVersion(package);
  if (!version.empty()) info["version"] = version;
  if (package.microcode) info["revision"] = *package.microcode;
  if (package.socket) info["location"] = *package.socket;
  if (package.serialNumber) info["serialNumber"] = *package.serialNumber;
  if (package.vendor || package.manufacturer) {
    // The manufacturer is preferred and the vendor is the fallback. The condition above ensures
    // that one of them is known, so the last empty default is not reached.
    info["manufacturer"] = package.manufacturer.value_or(package.vendor.value_or(""));
  }
  return info;
}

json Software(const char* id, const std::string& name, const std::optional<std::string>& version,
              const char* type) {
  json info = {{"softwareInfoId", id}, {"name", name}};
  if (version) info["version"] = *version;
  info["softwareType"] = type;
  return info;
}

// What the DUT's info has no field for: the machine id, the hypervisor, the packages' vendors,
// numbers and asset tags.
json DutMetadata(const Environment& environment) {
  json metadata = {{"virtualised", environment.virtualised}};
  if (environment.machineId) metadata["machineId"] = *environment.machineId;
  if (environment.hypervisorVendor) metadata["hypervisorVendor"] = *environment.hypervisorVendor;
  json packages = json::array();
  for (const Package& package : environment.packages) {
    // The id links this entry to the one in "hardwareInfos", which describes the same package.
    json object = {{"hardwareInfoId", HardwareInfoId(package)}};
    if (package.vendor) object["vendor"] = *package.vendor;
    if (package.family) object["family"] = *package.family;
    if (package.model) object["model"] = *package.model;
    if (package.stepping) object["stepping"] = *package.stepping;
    if (package.assetTag) object["assetTag"] = *package.assetTag;
    packages.push_back(object);
  }
  metadata["packages"] = packages;
  return metadata;
}

json DutInfo(const Environment& environment) {
  // The id must have a value, so it falls back from the machine id to the hostname and then to the
  // fixed text "dut".
  json dut = {{"dutInfoId", environment.machineId.value_or(environment.hostname.value_or("dut"))}};
  if (environment.hostname) dut["name"] = *environment.hostname;
  dut["platformInfos"] = json::array({{{"info", "qvsdiag platform " + environment.platform}}});
  dut["softwareInfos"] = json::array({
      Software("kernel", "Linux", environment.kernelRelease, "SYSTEM"),
      Software("qvsdiag", "qvsdiag", environment.qvsdiagVersion, "APPLICATION"),
      Software(kComponentSoftware, "libvelmo", environment.componentVersion, "APPLICATION"),
  });
  json hardware = json::array();
  for (const Package& package : environment.packages) hardware.push_back(HardwareInfo(package));
  dut["hardwareInfos"] = hardware;
  dut["metadata"] = DutMetadata(environment);
  return dut;
}

json RunParameters(const RunReport& report) {
  json parameters = {{"command", report.command}};
  // An object from the start, so a run without test parameters shows {} and not null.
  json tests = json::object();
  for (const auto& [name, value] : report.parameters) tests[name] = value;
  parameters["testParameters"] = tests;
  return parameters;
}

struct Measurement {
  const char* name;
  const char* unit;
  double value;
  // Set only when the test states a target; it then becomes a validator in MeasurementObject.
  std::optional<double> expected;
};

// The numbers a failed test names in its detail: the speed test's measured and expected MHz, the
// temperature test's reading.
std::optional<Measurement> MeasurementOf(const TestOutcome& outcome) {
  static const std::regex kSpeed("Actual Speed=([0-9]+) ?mhz, Expected Speed=([0-9]+) ?mhz",
                                 std::regex::icase);
  static const std::regex kTemperature("cpu # [0-9]+=(-?[0-9]+)");
  std::smatch match;
  // The speed pattern is tried first. "Actual Speed=2400 mhz, Expected Speed=2600 mhz" gives the
  // value 2400 with 2600 expected; regex_search allows other text around it.
  if (std::regex_search(outcome.detail, match, kSpeed)) {
    return Measurement{"speed", "MHz", std::stod(match[1].str()), std::stod(match[2].str())};
  }
  if (std::regex_search(outcome.detail, match, kTemperature)) {
    // "cpu # 3=95" gives 95, and the pattern also takes a negative reading. The detail names no
    // target, so there is no expected value. "Cel" is the UCUM code for degrees Celsius.
    return Measurement{"temperature", "Cel", std::stod(match[1].str()), std::nullopt};
  }
  return std::nullopt;
}

json MeasurementObject(const Measurement& measurement, const Package* package) {
  json object = {
      {"name", measurement.name}, {"value", measurement.value}, {"unit", measurement.unit}};
  if (measurement.expected) {
    object["validators"] =
        json::array({{{"name", "expected"}, {"type", "EQUAL"}, {"value", *measurement.expected}}});
  }
  if (package) object["hardwareInfoId"] = HardwareInfoId(*package);
  return object;
}

// Says whether the step ran to its end, not whether the processor passed. A plain failed test is
// COMPLETE and its failure goes into the diagnosis, while an error reply is ERROR even if its
// verdict is failed. Skipped is checked first and so wins over the rest.
const char* StepStatus(const TestOutcome& outcome) {
  if (outcome.verdict == kSkipped) return "SKIP";
  if (outcome.errorReply || outcome.verdict == xml::canceled || outcome.verdict == xml::blocked) {
    return "ERROR";
  }
  return "COMPLETE";
}

void WriteStep(ArtifactWriter& writer, const RunReport& report, const TestOutcome& outcome,
               int index) {
  const std::string stepId = "step" + std::to_string(index);
  // A test without a start time takes the start of the run, and one without an end takes its own
  // start. The writer then raises these to the latest timestamp already written, so the fallback
  // does not go back in time.
  const WallClock::time_point start = outcome.start.value_or(report.environment.start);
  const WallClock::time_point end = outcome.end.value_or(start);
  const Package* package = PackageOfOutcome(report, outcome);
  writer.Step(stepId, "testStepStart", {{"name", outcome.device + " " + CaseName(outcome)}}, start);
  std::istringstream lines(outcome.output);
  // One log artifact per line of output. Empty output gives none, and a line feed at the very end
  // adds no empty entry. The lines carry no time of their own, so they get the end time.
  for (std::string line; std::getline(lines, line);) {
    writer.Step(stepId, "log", {{"severity", "INFO"}, {"message", line}}, end);
  }
  // Held as a std::string so that the comparisons below look at the text and not at pointers.
  const std::string status = StepStatus(outcome);
  if (status == "SKIP") {
    writer.Step(stepId, "log", {{"severity", "INFO"}, {"message", "skipped: " + outcome.reason}},
                end);
  } else if (status == "ERROR") {
    // The symptom is the error's key, or the verdict when there is no key, so it is not left empty
    // for a canceled test without one.
    json error = {{"symptom", outcome.key.empty() ? outcome.verdict : outcome.key},
                  {"message", ProblemText(outcome)}};
    // Only an error reply is laid to the component's software; a canceled or blocked test names no
    // software.
    if (outcome.errorReply) error["softwareInfoIds"] = json::array({kComponentSoftware});
    writer.Step(stepId, "error", error, end);
  } else {
    // Written before the diagnosis, so a reader meets the number before the verdict that rests on
    // it.
    if (const auto measurement = MeasurementOf(outcome)) {
      writer.Step(stepId, "measurement", MeasurementObject(*measurement, package), end);
    }
    const bool passed = outcome.verdict == xml::passed;
    // A passed test gives its verdict, and so does a failed one without a key; otherwise the key
    // says what went wrong. For a failure with a key, "type" still tells that it is a FAIL.
    json diagnosis = {{"verdict", passed || outcome.key.empty() ? outcome.verdict : outcome.key},
                      {"type", passed ? "PASS" : "FAIL"}};
    if (!passed) diagnosis["message"] = ProblemText(outcome);
    if (package) diagnosis["hardwareInfoId"] = HardwareInfoId(*package);
    writer.Step(stepId, "diagnosis", diagnosis, end);
  }
  // Closes the step on all three paths with the status chosen above; each testStepStart needs this
  // matching end.
  writer.Step(stepId, "testStepEnd", {{"status", status}}, end);
}

// FAIL when a test failed or did not finish, PASS when one passed and none did, else nothing
// was tested.
const char* RunResult(const RunReport& report) {
  bool anyPassed = false;
  for (const TestOutcome& outcome : report.outcomes) {
    // One outcome that did not succeed settles the result, whatever passed before or after it.
    if (!Succeeded(outcome)) return "FAIL";
    anyPassed |= outcome.verdict == xml::passed;
  }
  // An error of the run itself also fails it, even when each test succeeded. With no outcomes and
  // no errors the result is NOT_APPLICABLE.
  if (!report.errors.empty()) return "FAIL";
  return anyPassed ? "PASS" : "NOT_APPLICABLE";
}

void Write(std::ostream& out, const RunReport& report) {
  const Environment& environment = report.environment;
  const WallClock::time_point end = environment.end.value_or(environment.start);
  ArtifactWriter writer(out);
  writer.Write("schemaVersion", {{"major", 2}, {"minor", 0}}, environment.start);
  writer.Write("testRunArtifact",
               {{"testRunStart",
                 {{"name", "qvsdiag " + report.command},
                  {"version", environment.qvsdiagVersion},
                  {"commandLine", CommandLineText(report)},
                  {"parameters", RunParameters(report)},
                  {"dutInfo", DutInfo(environment)}}}},
               environment.start);
  int index = 0;
  // Steps are numbered from "step0" in the order of the outcomes, and skipped tests take a number
  // too.
  for (const TestOutcome& outcome : report.outcomes) WriteStep(writer, report, outcome, index++);
  // These errors belong to no single test, so they are written as run artifacts without a step id,
  // after the steps.
  for (const RunError& error : report.errors) {
    writer.Write("testRunArtifact", {{"error", {{"symptom", error.key}, {"message", error.text}}}},
                 end);
  }
  // Status and result answer different questions: a run with a failed test but no run error ends
  // as COMPLETE with the result FAIL.
  writer.Write(
      "testRunArtifact",
      {{"testRunEnd",
        {{"status", report.errors.empty() ? "COMPLETE" : "ERROR"}, {"result", RunResult(report)}}}},
      end);
}

}  // namespace

void WriteOcp(const std::string& path, const RunReport& report) {
  // A dash means standard output, so a file of that name needs a path such as "./-".
  if (path == "-") {
    Write(std::cout, report);
    std::cout.flush();
    return;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) Write(file, report);
  // Small reports may still sit in the buffer, so a full disk can show only at the flush, and the
  // destructor would hide it. A file that could not be opened also ends up here, because Write was
  // left out and the stream is still in its failed state.
  if (!file.flush()) {
    throw std::runtime_error("cannot write the OCP report '" + path + "': " + std::strerror(errno));
  }
}

}  // namespace qvsdiag
