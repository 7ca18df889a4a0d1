// The reports a fleet ingests, written by one run with every format at once: on this machine and
// on scripted platforms (one with failing tests), the JSON lines validate against the documented
// schema, the JUnit report against the CI schema, the metrics pass promtool, and the OCP output
// has the structure of its schema version 2.0; the formats agree on each test's result. The
// environment names this machine, its packages from the kernel with their microcode; a node
// exporter serves the metrics file, escaped labels and all; a metrics file that cannot be put in
// place fails the run and leaves no temporary file behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Program.h"
#include "ReportChecks.h"

// POSIX leaves the declaration of environ to the program. NodeExporter hands it to posix_spawnp,
// so that the exporter inherits the environment of the test process.
extern char** environ;

namespace qvsdiag_test {
namespace {

using nlohmann::json;

// Used with regex_match, so the whole text has to have this form: UTC, exactly three decimals of a
// second and a literal Z. Because its fields have a fixed width, two such times can be compared as
// plain text.
const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");

// Parses one JSON value per line, in order. The last argument of parse turns exceptions off: a
// malformed line becomes a discarded value that keeps its place in the list, so OcpChecker can
// report it by index as "not an object" and the lines after it keep their numbers.
std::vector<json> Lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(json::parse(line, nullptr, false));
  }
  return lines;
}

// What one run left behind: the JSON lines from standard output, already parsed, and the paths of
// the three report files inside the sandbox.
struct FleetRun {
  Outcome outcome;
  std::vector<json> records;
  fs::path junit;
  fs::path ocp;
  fs::path metrics;
};

// The fleet line: --json --junit r.xml --ocp r.ocp.jsonl --metrics r.prom run-all --quick.
FleetRun RunFleetLine(Sandbox& sandbox) {
  FleetRun run;
  run.junit = sandbox.Root() / "r.xml";
  run.ocp = sandbox.Root() / "r.ocp.jsonl";
  run.metrics = sandbox.Root() / "r.prom";
  // Here --json takes no file name, so its records arrive on standard output and can be read from
  // outcome.out, while the three other formats each go to a file. One process writes all four,
  // which is what makes them comparable test by test.
  run.outcome = RunQvsdiag(
      sandbox, {"--no-state", "--json", "--junit", run.junit.string(), "--ocp", run.ocp.string(),
                "--metrics", run.metrics.string(), "run-all", "--quick"});
  run.records = Lines(run.outcome.out);
  return run;
}

// Keeps the order of the records. ExpectFormatsAgree depends on it, since it pairs result number i
// with the OCP step named "step" + i. The records must be JSON objects, because json::value throws
// on any other type.
std::vector<json> Results(const std::vector<json>& records) {
  std::vector<json> results;
  for (const json& record : records) {
    if (record.value("record", "") == "result") results.push_back(record);
  }
  return results;
}

// Gives an empty text for a missing field, for one that is not a string and for an object that is
// itself null, so callers cover all of these with one test for empty.
std::string Field(const json& object, const char* name) {
  return object.contains(name) && object[name].is_string() ? object[name].get<std::string>() : "";
}

// What the OCP output 2.0 asks of each artifact, checked line by line; the faults found.
class OcpChecker {
 public:
  // Use a fresh checker for each report: the members gather state from artifact to artifact and
  // are not reset. The artifacts must come in file order, since the check of one depends on the
  // steps, hardware and timestamp seen before it. What only shows at the end, such as a step left
  // open, is tested after the loop.
  std::vector<std::string> Check(const std::vector<json>& artifacts) {
    for (std::size_t i = 0; i < artifacts.size(); ++i) CheckArtifact(artifacts[i], i);
    // The smallest complete report has a schemaVersion, a testRunStart and a testRunEnd.
    if (artifacts.size() < 3) Fault("fewer than three artifacts");
    if (!ended_) Fault("no testRunEnd");
    // CheckStepArtifact removes a step from open_ when it ends, so whatever is left here was
    // started and not ended.
    for (const std::string& step : open_) Fault("step " + step + " has no testStepEnd");
    return faults_;
  }

  // The status of each step that has ended, by testStepId. A step that is still open has no entry.
  std::map<std::string, std::string> StepStatus() const { return stepStatus_; }
  // The type of the last diagnosis of each step, by testStepId. A step without a diagnosis has no
  // entry, so look it up with at() only where one must exist.
  std::map<std::string, std::string> Diagnoses() const { return diagnoses_; }

 private:
  // Returns void, so a check that cannot go on may write `return Fault(...)`. The other checks
  // record the fault and continue, so one pass can list several.
  void Fault(const std::string& text) { faults_.push_back(text); }

  void CheckArtifact(const json& artifact, std::size_t index) {
    const std::string at = "artifact " + std::to_string(index) + ": ";
    if (!artifact.is_object()) return Fault(at + "not an object");
    // The default of -1 equals no index, so a missing number is a fault as well. Counting starts
    // at 0 and leaves no gaps.
    if (artifact.value("sequenceNumber", -1) != static_cast<int>(index)) {
      Fault(at + "sequenceNumber is not " + std::to_string(index));
    }
    const std::string timestamp = Field(artifact, "timestamp");
    if (!std::regex_match(timestamp, kTime)) Fault(at + "no RFC 3339 timestamp");
    // The fixed-width UTC form orders as text.
    if (timestamp < lastTimestamp_) Fault(at + "a timestamp before the one of the artifact before");
    // Stored even when the timestamp is bad. After a missing one the stored text is empty, and no
    // text sorts before that, so the next artifact is not blamed for the fault of this one.
    lastTimestamp_ = timestamp;
    // size() counts the members of the object: sequenceNumber, timestamp and the artifact itself
    // make 3. A second artifact on the same line gives 4, a line without any gives 2.
    if (artifact.size() != 3) Fault(at + "not exactly one artifact beside its number and time");
    // ended_ is set further down, while the testRunEnd is being checked, so that artifact passes
    // here. Whatever follows it is a fault, a second testRunEnd included.
    if (ended_) Fault(at + "after testRunEnd");
    if (index == 0) {
      // The nested braces build the object with major 2 and minor 0. The comparison covers the
      // whole object, so an extra member fails too, and a missing schemaVersion falls back to
      // null, which is unequal.
      if (artifact.value("schemaVersion", json()) != json({{"major", 2}, {"minor", 0}})) {
        Fault(at + "the first artifact is not schemaVersion 2.0");
      }
    } else if (artifact.contains("testRunArtifact")) {
      CheckRunArtifact(artifact["testRunArtifact"], index, at);
    } else if (artifact.contains("testStepArtifact")) {
      CheckStepArtifact(artifact["testStepArtifact"], at);
    } else {
      Fault(at + "neither a run nor a step artifact");
    }
  }

  // Artifact 0 is the schemaVersion, so the run has to start at index 1. That order matters to the
  // later checks, because the start carries the hardware that the diagnoses refer to.
  void CheckRunArtifact(const json& run, std::size_t index, const std::string& at) {
    if (index == 1 && !run.contains("testRunStart")) Fault(at + "the run does not start here");
    if (run.contains("testRunStart")) {
      const json& start = run["testRunStart"];
      for (const char* field : {"name", "version", "commandLine"}) {
        if (!start.contains(field) || !start[field].is_string()) Fault(at + "no " + field);
      }
      // An empty object is accepted. A missing one falls back to null, which is not an object.
      if (!start.value("parameters", json()).is_object()) Fault(at + "no parameters object");
      CheckDut(start.value("dutInfo", json()), at);
    } else if (run.contains("testRunEnd")) {
      const std::set<std::string> statuses = {"COMPLETE", "ERROR", "SKIP"};
      const std::set<std::string> results = {"PASS", "FAIL", "NOT_APPLICABLE"};
      // Status and result are separate questions: a run can be COMPLETE and still FAIL. Each is
      // checked against its own list, and a missing field reads as an empty text, which is in
      // neither.
      if (!statuses.count(Field(run["testRunEnd"], "status"))) Fault(at + "bad run status");
      if (!results.count(Field(run["testRunEnd"], "result"))) Fault(at + "bad run result");
      // Set even if the status or result was bad, so that Check does not add "no testRunEnd" to a
      // fault already recorded.
      ended_ = true;
    } else if (run.contains("error")) {
      if (Field(run["error"], "symptom").empty()) Fault(at + "an error without symptom");
    } else if (!run.contains("log")) {
      Fault(at + "an unknown run artifact");
    }
  }

  // Besides checking the description of the machine, this fills hardwareIds_, which
  // CheckStepArtifact needs to resolve the hardwareInfoId of a diagnosis.
  void CheckDut(const json& dut, const std::string& at) {
    if (Field(dut, "dutInfoId").empty()) Fault(at + "no dutInfoId");
    const std::set<std::string> softwareTypes = {"UNSPECIFIED", "FIRMWARE", "SYSTEM",
                                                 "APPLICATION"};
    for (const json& software : dut.value("softwareInfos", json::array())) {
      if (Field(software, "softwareInfoId").empty() || Field(software, "name").empty()) {
        Fault(at + "software info without id or name");
      }
      if (!softwareTypes.count(Field(software, "softwareType"))) Fault(at + "bad softwareType");
    }
    for (const json& hardware : dut.value("hardwareInfos", json::array())) {
      if (Field(hardware, "name").empty()) Fault(at + "hardware info without name");
      hardwareIds_.insert(Field(hardware, "hardwareInfoId"));
    }
    // A missing id was inserted as an empty text by the loop above, so this one lookup covers all
    // the hardware and reports the fault once for the artifact.
    if (hardwareIds_.count("")) Fault(at + "hardware info without id");
  }

  // Follows the life of a step through open_ and stepStatus_. A testStepStart for step0 puts it
  // into open_; logs, measurements, errors and diagnoses are accepted while it is there;
  // testStepEnd moves it to stepStatus_. After that a log for step0 is a fault because the step is
  // not open, and a second start is one because it already has a status.
  void CheckStepArtifact(const json& step, const std::string& at) {
    const std::string id = Field(step, "testStepId");
    if (id.empty()) return Fault(at + "no testStepId");
    // The two members are the testStepId and the artifact.
    if (step.size() != 2) Fault(at + "not exactly one step artifact");
    if (step.contains("testStepStart")) {
      // The insertion fails if the step is still open, and an entry in stepStatus_ means it has
      // already ended. Either way the id stands in open_ afterwards, so the artifacts that follow
      // are not reported as belonging to a step that is not open.
      if (!open_.insert(id).second || stepStatus_.count(id)) Fault(at + "step started twice");
      if (Field(step["testStepStart"], "name").empty()) Fault(at + "a step without name");
      return;
    }
    if (!open_.count(id)) return Fault(at + "artifact of a step that is not open");
    if (step.contains("testStepEnd")) {
      // Stored before it is judged: a missing status becomes an empty text, which the next line
      // reports as bad.
      stepStatus_[id] = Field(step["testStepEnd"], "status");
      if (!std::set<std::string>{"COMPLETE", "ERROR", "SKIP"}.count(stepStatus_[id])) {
        Fault(at + "bad step status");
      }
      open_.erase(id);
    } else if (step.contains("diagnosis")) {
      const json& diagnosis = step["diagnosis"];
      // A later diagnosis of the same step replaces the earlier one in diagnoses_, but each is
      // checked as it passes.
      diagnoses_[id] = Field(diagnosis, "type");
      if (Field(diagnosis, "verdict").empty()) Fault(at + "a diagnosis without verdict");
      if (!std::set<std::string>{"PASS", "FAIL", "UNKNOWN"}.count(diagnoses_[id])) {
        Fault(at + "bad diagnosis type");
      }
      // Naming hardware is optional for a diagnosis. If it does, the id must be one that the
      // dutInfo of the run start listed.
      if (diagnosis.contains("hardwareInfoId") &&
          !hardwareIds_.count(Field(diagnosis, "hardwareInfoId"))) {
        Fault(at + "a diagnosis names hardware the DUT does not have");
      }
    } else if (step.contains("log")) {
      const std::set<std::string> severities = {"INFO", "DEBUG", "WARNING", "ERROR", "FATAL"};
      if (!severities.count(Field(step["log"], "severity"))) Fault(at + "bad log severity");
    } else if (step.contains("measurement")) {
      const json& measurement = step["measurement"];
      // The value may have any JSON type; only its presence is required.
      if (Field(measurement, "name").empty() || !measurement.contains("value")) {
        Fault(at + "a measurement without name or value");
      }
    } else if (step.contains("error")) {
      if (Field(step["error"], "symptom").empty()) Fault(at + "an error without symptom");
    } else {
      Fault(at + "an unknown step artifact");
    }
  }

  std::vector<std::string> faults_;
  // The hardwareInfoIds from the dutInfo; contains an empty text if some hardware had no id.
  std::set<std::string> hardwareIds_;
  // The steps that have started and not yet ended.
  std::set<std::string> open_;
  std::map<std::string, std::string> stepStatus_;
  std::map<std::string, std::string> diagnoses_;
  bool ended_ = false;
  // Empty before the first artifact, and no text sorts before an empty one, so the first timestamp
  // is not compared with anything earlier.
  std::string lastTimestamp_;
};

// An empty list gives an empty text. Comparing the result with "" therefore passes when there is
// no fault and prints the whole list when there is one.
std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text + "\n";
  return joined;
}

// The result of uname is not looked at; the structure starts out zeroed, so a failure would give
// an empty name.
std::string Hostname() {
  utsname names{};
  uname(&names);
  return names.nodename;
}

// The results must have a verdict: operator[] on a const json does not add a missing member and
// must not be used for one.
int CountOf(const std::vector<json>& results, const std::string& verdict) {
  int count = 0;
  for (const json& result : results) count += result["verdict"] == verdict ? 1 : 0;
  return count;
}

// Takes the JSON lines as the reference and compares the other three formats with them, result by
// result. It returns void because the ASSERT macros need that; they leave only this function, so
// the calling test goes on with its next case.
void ExpectFormatsAgree(const FleetRun& run, const std::string& label) {
  const std::vector<json> results = Results(run.records);
  ASSERT_FALSE(results.empty()) << label << run.outcome.out << run.outcome.err;
  // JUnit: one testcase per result, failures for the failed ones, classnames that name the host.
  pugi::xml_document junit;
  ASSERT_TRUE(junit.load_file(run.junit.c_str())) << label;
  EXPECT_EQ(junit.select_nodes("//testcase").size(), results.size()) << label;
  // Only the verdict "failed" counts as a JUnit failure. Skipped, canceled and blocked results
  // must not appear among them.
  EXPECT_EQ(junit.select_nodes("//testcase/failure").size(),
            static_cast<std::size_t>(CountOf(results, "failed")))
      << label;
  for (pugi::xpath_node testcase : junit.select_nodes("//testcase")) {
    // rfind with position 0 looks only at the start of the text, so 0 means "starts with". The dot
    // belongs to the comparison: without it a host node1 would also accept the classname node10.X.
    EXPECT_EQ(
        std::string(testcase.node().attribute("classname").value()).rfind(Hostname() + ".", 0), 0u)
        << label;
  }
  // A failure is typed by its error's key, its message starts with a word.
  for (const json& result : results) {
    if (result["verdict"] != "failed") continue;
    // The names go into the quoted XPath texts as they are, so this works for device and test
    // names without a single quote.
    const std::string path = "//testsuite[@name='" + Field(result, "device") +
                             "']/testcase[@name='" + Field(result, "test") + "']/failure";
    const pugi::xml_node failure = junit.select_node(path.c_str()).node();
    ASSERT_TRUE(failure) << label << path;
    EXPECT_EQ(failure.attribute("type").value(), Field(result, "key")) << label << path;
    const std::string message = failure.attribute("message").value();
    EXPECT_FALSE(message.empty() || message[0] == ' ') << label << path << message;
  }
  for (pugi::xpath_node suite : junit.select_nodes("//testsuite")) {
    // pugixml gives an empty text for a missing attribute, which does not match, so a suite
    // without a timestamp fails here too.
    EXPECT_TRUE(std::regex_match(suite.node().attribute("timestamp").value(), kTime)) << label;
    EXPECT_EQ(suite.node().attribute("hostname").value(), Hostname()) << label;
    EXPECT_TRUE(suite.node().select_node("properties/property[@name='qvsdiagVersion']")) << label;
  }
  // OCP: one step per result, its status and diagnosis after the verdict.
  OcpChecker ocp;
  const std::vector<json> artifacts = Lines(ReadFile(run.ocp));
  EXPECT_EQ(Joined(ocp.Check(artifacts)), "") << label;
  const auto statuses = ocp.StepStatus();
  // Must stop on a difference, because the loop below looks up a step for each result with at(),
  // which throws for an unknown one.
  ASSERT_EQ(statuses.size(), results.size()) << label;
  // A failed test still ran to its end, so its step is COMPLETE and the failure shows in the
  // diagnosis alone. ERROR is for runs that did not get that far.
  const std::map<std::string, std::string> expectedStatus = {{"passed", "COMPLETE"},
                                                             {"failed", "COMPLETE"},
                                                             {"skipped", "SKIP"},
                                                             {"canceled", "ERROR"},
                                                             {"blocked", "ERROR"}};
  const auto diagnoses = ocp.Diagnoses();
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The steps are numbered from 0 in the order of the JSON results, so the third result belongs
    // to step2.
    const std::string step = "step" + std::to_string(i);
    const std::string verdict = results[i]["verdict"];
    // A run the component answered with an error reply produced no result: an ERROR step.
    const bool errorReply = verdict == "failed" && statuses.at(step) == "ERROR";
    if (!errorReply) {
      EXPECT_EQ(statuses.at(step), expectedStatus.at(verdict)) << label << step;
    }
    if (verdict == "passed") {
      EXPECT_EQ(diagnoses.at(step), "PASS") << label << step;
    }
    if (verdict == "failed" && !errorReply) {
      EXPECT_EQ(diagnoses.at(step), "FAIL") << label << step;
    }
  }
  // Metrics: the result gauge of each test is 1 for its verdict.
  const std::string metrics = ReadFile(run.metrics);
  // The line break at the end of the sample makes the value exactly 1; without it a 10 would match
  // as well. The names are inserted unescaped, which fits only labels without quotes, backslashes
  // or line breaks.
  for (const json& result : results) {
    const std::string sample = "qvsdiag_test_result{device=\"" + Field(result, "device") +
                               "\",test=\"" + Field(result, "test") + "\",result=\"" +
                               Field(result, "verdict") + "\"} 1\n";
    EXPECT_TRUE(Contains(metrics, sample)) << label << sample;
  }
  // The gauge follows the exit status: 0 gives a 1, and 1, meaning that a test failed, gives a 0.
  const bool success = run.outcome.exitStatus == 0;
  EXPECT_TRUE(Contains(metrics, std::string("qvsdiag_last_run_success ") + (success ? "1" : "0")))
      << label;
}

TEST(Reports, FleetLineWritesValidReportsOnThisMachineAndScriptedPlatforms) {
  struct Case {
    std::string platform;  // empty: this machine
    bool failing;          // a test fails there
  };
  // Only the scripted platforms have a known outcome. On this machine the tests may pass or fail,
  // so an exit status of 0 or 1 is accepted there, and for the scripted ones 1 is demanded.
  const Case cases[] = {{"", false}, {"two-sockets.xml", true}, {"hot-processor.xml", true}};
  for (const Case& c : cases) {
    const std::string label = c.platform.empty() ? "this machine" : c.platform;
    Sandbox sandbox;
    // Takes away the sandbox's own platform setting, so that the case without a fixture really
    // runs on this machine.
    sandbox.environment.erase("QVS_PLATFORM");
    if (!c.platform.empty()) sandbox.environment["QVS_PLATFORM"] = *PlatformFixture(c.platform);
    const FleetRun run = RunFleetLine(sandbox);
    EXPECT_TRUE(run.outcome.exitStatus == 0 || run.outcome.exitStatus == 1)
        << label << run.outcome.err;
    if (c.failing) {
      EXPECT_EQ(run.outcome.exitStatus, 1) << label;
    }
    EXPECT_EQ(JsonSchemaViolations(run.outcome.out), "") << label;
    // The run and the summary are two separate records. Stopping here also keeps front() and
    // back() off an empty list.
    ASSERT_GE(run.records.size(), 2u) << label;
    EXPECT_EQ(run.records.front()["record"], "run") << label;
    EXPECT_EQ(run.records.back()["record"], "summary") << label;
    EXPECT_EQ(run.records.back()["exitStatus"], run.outcome.exitStatus) << label;
    EXPECT_EQ(JUnitSchemaViolations(run.junit), "") << label;
    EXPECT_EQ(PromtoolViolations(run.metrics), "") << label;
    ExpectFormatsAgree(run, label);
  }
}

// A failing test's result names the logical processor it ran on and the package its device tests,
// also when the component speaks German ("..., Lief auf CPU 1").
TEST(Reports, AFailureNamesItsProcessorAndPackage) {
  for (const std::string language : {"", "de"}) {
    Sandbox sandbox;
    sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("hot-processor.xml");
    if (!language.empty()) {
      sandbox.environment["LANG"] = "C.UTF-8";
      sandbox.environment["LANGUAGE"] = language;
    }
    const Outcome outcome =
        RunQvsdiag(sandbox, {"--no-state", "--json", "run-all", "PHYSICALCPU1", "--quick"});
    // Without this flag the test would pass if realTimeClockTest had no result at all, because the
    // checks in the loop would then not run.
    bool named = false;
    for (const json& result : Results(Lines(outcome.out))) {
      if (result["test"] != "realTimeClockTest") continue;
      EXPECT_EQ(result["verdict"], "failed") << result.dump();
      // The default of -1 turns a missing field into a plain mismatch instead of an exception.
      EXPECT_EQ(result.value("processor", -1), 1) << result.dump();
      EXPECT_EQ(result.value("package", -1), 1) << result.dump();
      named = true;
    }
    EXPECT_TRUE(named) << outcome.out;
  }
}

// --each-cpu gives each report file one test case, step or series per processor, also summed over
// burn-in passes: here processor 33 of the package of processors 18-35 fails.
TEST(Reports, EachCpuGivesEveryFormatOneEntryPerProcessor) {
  // The first round runs once, the second adds --repeat 2. The expectations are the same for both,
  // which is how the test shows that passes are summed and not listed one after the other.
  for (const std::vector<std::string>& burnIn :
       {std::vector<std::string>{}, std::vector<std::string>{"--repeat", "2"}}) {
    const std::string label = burnIn.empty() ? "one pass" : "two passes";
    Sandbox sandbox;
    sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("two-sockets-eighteen-cores.xml");
    const fs::path junit = sandbox.Root() / "r.xml";
    const fs::path ocp = sandbox.Root() / "r.ocp.jsonl";
    const fs::path metrics = sandbox.Root() / "r.prom";
    std::vector<std::string> arguments = {"--each-cpu",   "--json",        "--junit",
                                          junit.string(), "--ocp",         ocp.string(),
                                          "--metrics",    metrics.string()};
    // The options have to stand before the command, so the burn-in words go in ahead of `run` and
    // its arguments.
    arguments.insert(arguments.end(), burnIn.begin(), burnIn.end());
    for (const char* word : {"run", "PHYSICALCPU1", "mmxRegisterTest", "retries=0"}) {
      arguments.push_back(word);
    }
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 1) << label << outcome.err;
    EXPECT_EQ(JsonSchemaViolations(outcome.out), "") << label;

    EXPECT_EQ(JUnitSchemaViolations(junit), "") << label;
    pugi::xml_document report;
    ASSERT_TRUE(report.load_file(junit.c_str())) << label;
    // Processors 18 to 35 make 18 cases. With two passes it is still 18 and not 36.
    EXPECT_EQ(report.select_nodes("//testcase").size(), 18u) << label;
    const pugi::xml_node failing =
        report.select_node("//testcase[@name='mmxRegisterTest cpu 33']").node();
    EXPECT_TRUE(failing.child("failure")) << label;
    EXPECT_EQ(failing.attribute("classname").value(), Hostname() + ".PHYSICALCPU1") << label;
    // The neighbouring processor must stay free of a failure, or the fault of processor 33 would
    // have been spread over the package.
    EXPECT_FALSE(report.select_node("//testcase[@name='mmxRegisterTest cpu 32']/failure")) << label;

    OcpChecker checker;
    const std::vector<json> artifacts = Lines(ReadFile(ocp));
    EXPECT_EQ(Joined(checker.Check(artifacts)), "") << label;
    std::vector<std::string> steps;
    for (const json& artifact : artifacts) {
      // Artifacts of the run itself have no testStepArtifact and become an empty object, which the
      // next line passes over.
      const json step = artifact.value("testStepArtifact", json::object());
      if (step.contains("testStepStart")) steps.push_back(Field(step["testStepStart"], "name"));
    }
    // front() and back() need a list that is not empty. Together with the count they show that the
    // steps go up in processor order.
    ASSERT_EQ(steps.size(), 18u) << label;
    EXPECT_EQ(steps.front(), "PHYSICALCPU1 mmxRegisterTest cpu 18") << label;
    EXPECT_EQ(steps.back(), "PHYSICALCPU1 mmxRegisterTest cpu 35") << label;

    EXPECT_EQ(PromtoolViolations(metrics), "") << label;
    const std::string exposition = ReadFile(metrics);
    EXPECT_TRUE(Contains(exposition,
                         "qvsdiag_test_result{device=\"PHYSICALCPU1\",test=\"mmxRegisterTest\","
                         "cpu=\"33\",result=\"failed\"} 1\n"))
        << label << exposition;
    // Checks only that the series exists: the text ends with the blank before the value, because
    // the measured time differs from run to run.
    EXPECT_TRUE(
        Contains(exposition,
                 "qvsdiag_test_duration_seconds{device=\"PHYSICALCPU1\",test=\"mmxRegisterTest\","
                 "cpu=\"18\"} "))
        << label;
  }
}

// On the Linux back end the packages come from the kernel's view (here a fixture tree): the
// identity numbers, brand, microcode and logical processors of each; the machine's own names.
TEST(Reports, TheRunRecordDescribesTheMachineAndItsPackages) {
  Sandbox sandbox;
  // QVS_PLATFORM would select a scripted platform. With it gone the Linux back end is used, and
  // QVS_SYSROOT points that at the fixture tree.
  sandbox.environment.erase("QVS_PLATFORM");
  sandbox.environment["QVS_SYSROOT"] = std::string(QVS_FIXTURES_DIR) + "/sysroot/two-packages";
  const Outcome outcome = RunQvsdiag(sandbox, {"--no-state", "--json", "id"});
  EXPECT_EQ(JsonSchemaViolations(outcome.out), "");
  const std::vector<json> records = Lines(outcome.out);
  ASSERT_FALSE(records.empty()) << outcome.err;
  const json& run = records.front();
  EXPECT_EQ(run["command"], "id");
  EXPECT_EQ(run["hostname"], Hostname());
  utsname names{};
  uname(&names);
  EXPECT_EQ(run["kernelRelease"], names.release);
  EXPECT_EQ(run["platform"], "linux");
  EXPECT_TRUE(run["virtualised"].is_boolean());
  const std::string machineId = ReadFile("/etc/machine-id");
  // The id is 32 characters, followed in the file by a line break that the record does not have. A
  // shorter text, as on a machine without an id, is not compared.
  if (machineId.size() >= 32) {
    EXPECT_EQ(run["machineId"], machineId.substr(0, 32));
  }
  // The processors of the two packages are interleaved, 0, 1, 4, 5 and 2, 3, 6, 7, so a numbering
  // that just counts on from package to package would fail. The comparison covers whole objects,
  // so an unexpected extra field fails as well.
  const json expected = json::parse(R"([
    {"index": 0, "socket": "CPU 1", "manufacturer": "Intel(R) Corporation",
     "vendor": "GenuineIntel", "family": 6, "model": 62, "stepping": 4,
     "brand": "Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz", "microcode": "0x42e",
     "processors": [0, 1, 4, 5]},
    {"index": 1, "socket": "CPU 2", "manufacturer": "Intel(R) Corporation",
     "vendor": "GenuineIntel", "family": 6, "model": 62, "stepping": 4,
     "brand": "Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz", "microcode": "0x42e",
     "processors": [2, 3, 6, 7]}])");
  EXPECT_EQ(run["packages"], expected) << run.dump();
}

// In factory mode the speed and temperature tests name their numbers; the OCP output (here on
// standard output) has them as measurements of the device's package beside the FAIL diagnosis.
TEST(Ocp, NumbersATestNamesAreMeasurements) {
  Sandbox sandbox;
  std::string platform = ReadFile(*PlatformFixture("hot-processor.xml"));
  const std::string tag = "<platform health=\"true\"";
  ASSERT_NE(platform.find(tag), std::string::npos);
  // Turns the opening tag into `<platform health="true" factory="true"` and leaves the rest of the
  // fixture as it is. The assertion before it matters, because replace throws if the position was
  // not found.
  platform.replace(platform.find(tag), tag.size(), tag + " factory=\"true\"");
  const fs::path factory = sandbox.Root() / "hot-factory.xml";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before qvsdiag reads it.
  std::ofstream(factory) << platform;
  sandbox.environment["QVS_PLATFORM"] = factory.string();
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--no-state", "--ocp", "-", "run-all", "PHYSICALCPU0", "--quick"});
  const std::vector<json> artifacts = Lines(outcome.out);
  OcpChecker checker;
  EXPECT_EQ(Joined(checker.Check(artifacts)), "") << outcome.out;
  // Keyed by name, so a second measurement with the same name would replace the first.
  std::map<std::string, json> measurements;
  std::set<std::string> failures;
  for (const json& artifact : artifacts) {
    const json step = artifact.value("testStepArtifact", json::object());
    if (step.contains("measurement"))
      measurements[step["measurement"]["name"]] = step["measurement"];
    if (step.contains("diagnosis") && step["diagnosis"]["type"] == "FAIL") {
      failures.insert(step["diagnosis"]["verdict"].get<std::string>());
      // Only PHYSICALCPU0 was selected, so each failure has to point at the first package.
      EXPECT_EQ(step["diagnosis"]["hardwareInfoId"], "package0");
    }
  }
  ASSERT_EQ(measurements.count("speed"), 1u) << outcome.out;
  EXPECT_EQ(measurements["speed"]["unit"], "MHz");
  EXPECT_TRUE(measurements["speed"]["value"].is_number());
  // The validator carries the value the test expected, so a reader of the report can see what the
  // measured speed was held against.
  EXPECT_EQ(measurements["speed"]["validators"],
            json::parse(R"([{"name": "expected", "type": "EQUAL", "value": 2300.0}])"));
  ASSERT_EQ(measurements.count("temperature"), 1u) << outcome.out;
  // nlohmann compares numbers by value, so a temperature written as 83 or as 83.0 passes alike.
  EXPECT_EQ(measurements["temperature"]["value"], 83.0);
  // Cel is the UCUM code for degrees Celsius.
  EXPECT_EQ(measurements["temperature"]["unit"], "Cel");
  EXPECT_EQ(measurements["temperature"]["hardwareInfoId"], "package0");
  EXPECT_TRUE(failures.count("Cpu speed out of range")) << outcome.out;
  EXPECT_TRUE(failures.count("Processor temperature exceeds critical threshold")) << outcome.out;
}

// The port in the address is left at 0, which makes the kernel choose a free one; getsockname then
// tells which. The probe is closed again so that the exporter can bind the number, and nothing
// holds it from then on, so use it at once. Returns -1 on failure.
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(probe);
    return -1;
  }
  close(probe);
  return ntohs(address.sin_port);
}

// The body of GET /metrics on 127.0.0.1:PORT, empty when nothing answers.
std::string Scrape(int port) {
  const int connection = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  // Limits each read to 5 seconds. A read that runs out returns -1, which ends the loop below, and
  // what has arrived by then is used.
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string response;
  // Refused as long as the exporter is not listening yet. The response then stays empty and the
  // caller simply asks again.
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(connection, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[8192];
      for (ssize_t count; (count = read(connection, buffer, sizeof buffer)) > 0;) {
        response.append(buffer, static_cast<std::size_t>(count));
      }
    }
  }
  close(connection);
  const auto body = response.find("\r\n\r\n");
  // Skips the four characters of the blank line that ends the headers. The status line is not
  // looked at, so the body of an error page comes back too; callers must search for the metric
  // they want.
  return body == std::string::npos ? "" : response.substr(body + 4);
}

// A node exporter with only its textfile collector, on 127.0.0.1, ended with the object.
class NodeExporter {
 public:
  NodeExporter(const fs::path& directory, int port) {
    std::vector<std::string> words = {"prometheus-node-exporter",
                                      "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                      "--collector.disable-defaults", "--collector.textfile",
                                      "--collector.textfile.directory=" + directory.string()};
    std::vector<char*> argv;
    // argv points into the strings in `words`, so these must stay unchanged and alive until
    // posix_spawnp has returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // After a failure the pid has no defined value. Setting it to -1 lets Started() and the
    // destructor see that there is no process.
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~NodeExporter() {
    // This guard is essential: kill with a pid of -1 signals every process that the user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG waitpid returns 0 while the process still runs. Once it has ended the call also
    // collects it, so no zombie is left, and an error ends the loop as well.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        // SIGKILL cannot be ignored, so the waitpid after it may block without a limit of its own.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // A copy would hold the same pid, and both destructors would signal and wait for it.
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;

  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(Metrics, ANodeExporterServesTheFileWithItsEscapedLabels) {
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("fleet-labels.xml");
  // The folder is the exporter's textfile directory and holds nothing but the metrics file, so
  // counting its entries shows whether a temporary file stayed behind.
  const fs::path directory = sandbox.Root() / "textfile";
  fs::create_directory(directory);
  const fs::path metrics = directory / "qvsdiag.prom";
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--no-state", "--metrics", metrics.string(), "run-all", "--quick"});
  ASSERT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == 1) << outcome.err;
  // Only the finished file is there: the temporary one was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
  EXPECT_EQ(PromtoolViolations(metrics), "");
  // Without the C++ escapes the file contains brand="Xeon \"Lab\" C:\\Parts", the exposition
  // format's way of writing Xeon "Lab" C:\Parts.
  const std::string brand = "brand=\"Xeon \\\"Lab\\\" C:\\\\Parts\"";
  EXPECT_TRUE(Contains(ReadFile(metrics), brand)) << ReadFile(metrics);

  const int port = FreePort();
  ASSERT_GT(port, 0);
  NodeExporter exporter(directory, port);
  ASSERT_TRUE(exporter.Started()) << "prometheus-node-exporter is not installed (scripts/setup.sh)";
  std::string scraped;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The exporter needs some time before it listens, so it is asked every 100 ms for up to 20
  // seconds. If the metric never turns up, the loop ends and the checks below fail with the last
  // answer in their message.
  while (!Contains(scraped, "qvsdiag_last_run_success") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scraped = Scrape(port);
  }
  // The exporter's own verdict: it could read and parse the files in the folder.
  EXPECT_TRUE(Contains(scraped, "node_textfile_scrape_error 0")) << scraped;
  EXPECT_TRUE(Contains(
      scraped, "qvsdiag_last_run_success " + std::string(outcome.exitStatus == 0 ? "1" : "0")))
      << scraped;
  EXPECT_TRUE(Contains(scraped, brand)) << scraped;
  EXPECT_TRUE(Contains(scraped, "serial_number=\"SN-0042\"")) << scraped;
  // The exporter puts the labels in alphabetical order, so result stands before test here, while
  // qvsdiag's own file has test before result.
  EXPECT_TRUE(Contains(scraped,
                       "qvsdiag_test_result{device=\"PHYSICALCPU0\",result=\"passed\","
                       "test=\"mmxRegisterTest\"} 1"))
      << scraped;
}

// A metrics file that cannot be put in place (a folder stands at its path) is refused before
// anything runs, and no temporary file is left.
TEST(Metrics, AFileThatCannotBeReplacedIsRefusedBeforeTheRun) {
  Sandbox sandbox;
  const fs::path directory = sandbox.Root() / "textfile";
  // Creates a folder with the name of the metrics file, so a rename onto that path could not
  // succeed.
  fs::create_directories(directory / "qvsdiag.prom");
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--library", std::string(QVS_BIN_DIR) + "/libqvsdiag_fake_component.so",
                           "--no-state", "--json", "--metrics",
                           (directory / "qvsdiag.prom").string(), "run", "FAKE0", "pass"});
  EXPECT_EQ(outcome.exitStatus, 2);
  EXPECT_TRUE(Contains(outcome.err, "the metrics file '" + (directory / "qvsdiag.prom").string() +
                                        "' cannot be written: it is a folder"))
      << outcome.err;
  // The one entry is the folder made above; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
  // Even with --json there is no run record: the refusal comes before the first line of output.
  EXPECT_EQ(outcome.out, "") << "nothing ran";
}

}  // namespace
}  // namespace qvsdiag_test
