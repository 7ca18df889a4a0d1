// run-all against the test-only component library (libvelmo_doubles.so), whose LISTED device names
// a passing, a failing, a destructive, a media-needing and a blocking (equipment-needing) test:
// the selection options change which tests run and the exit status; the summary table closes the
// run; --json lines parse and carry every documented field; the JUnit report parses and counts
// tests, failures and skipped per device; SIGTERM or SIGHUP during a long test cancels it within a
// second, skips the rest, saves the state, reports the canceled test as an error and exits 1; a
// cancel the test ignores is given up after
// --cancel-timeout; an unknown device is refused before anything runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Program.h"
#include "ReportChecks.h"

namespace qvsdiag_test {
namespace {

using nlohmann::json;

// The fake component with the device FAKE0, passed with --library by the tests that need its log
// or its scripted results. The tests on the LISTED device use WithDoubles instead.
const std::string kFake = std::string(QVS_BIN_DIR) + "/libqvsdiag_fake_component.so";
const std::string kComponent = std::string(QVS_BIN_DIR) + "/libvelmo.so";

// Every line is one JSON object, and every one is valid against docs/qvsdiag.schema.json, which
// knows each record type and all of its fields.
std::vector<json> JsonLines(const std::string& out) {
  // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that returns a
  // value. The tests that index into the list therefore check its size themselves.
  EXPECT_EQ(JsonSchemaViolations(out), "") << out;
  std::vector<json> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    const json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    // A line that is not an object has already been reported above. Leaving it out lets the
    // callers read line["record"] without an exception.
    if (object.is_object()) lines.push_back(object);
  }
  return lines;
}

// Keyed by the test name alone, so it suits runs on a single device; with two devices, tests of
// the same name would overwrite each other.
std::map<std::string, std::string> Verdicts(const std::vector<json>& lines) {
  std::map<std::string, std::string> verdicts;
  for (const json& line : lines) {
    if (line["record"] == "result") verdicts[line["test"]] = line["verdict"];
  }
  return verdicts;
}

TEST(RunAll, SelectionOptionsChangeWhatRunsAndTheExitStatus) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> verdicts;
    int exitStatus;
  };
  const std::string skipped = "skipped";
  // Only a failed test makes the exit status 1; skipped ones do not. That is why the plain run
  // exits with 1, and --quick, which leaves out `failing`, exits with 0. The options add up:
  // --quick together with --destructive still runs `wiping`. `blocking` is skipped in all four
  // cases because none of them gives --equipment.
  const Case cases[] = {
      {{},
       {{"passing", "passed"},
        {"failing", "failed"},
        {"blocking", skipped},
        {"wiping", skipped},
        {"needsMedia", skipped}},
       1},
      {{"--quick"},
       {{"passing", "passed"},
        {"failing", skipped},
        {"blocking", skipped},
        {"wiping", skipped},
        {"needsMedia", skipped}},
       0},
      {{"--quick", "--destructive"},
       {{"passing", "passed"},
        {"failing", skipped},
        {"blocking", skipped},
        {"wiping", "passed"},
        {"needsMedia", skipped}},
       0},
      {{"--destructive", "--media"},
       {{"passing", "passed"},
        {"failing", "failed"},
        {"blocking", skipped},
        {"wiping", "passed"},
        {"needsMedia", "passed"}},
       1},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> arguments = WithDoubles({"--no-state", "--json", "run-all"});
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    const std::string label = c.options.empty() ? "(no options)" : c.options[0];
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << label << outcome.err;
    const std::vector<json> lines = JsonLines(outcome.out);
    // Compares the complete map, so a missing test or an unexpected one is a failure too, not just
    // a different verdict.
    EXPECT_EQ(Verdicts(lines), c.verdicts) << label;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["record"], "summary") << label;
    // The summary counts the skipped tests as well, so the number stays at 5 whatever the options
    // select.
    EXPECT_EQ(lines.back()["tests"], 5) << label;
  }
}

TEST(RunAll, PrintsEachResultThenASummaryTable) {
  Sandbox sandbox;
  const Outcome outcome = RunQvsdiag(sandbox, WithDoubles({"--no-state", "run-all", "LISTED"}));
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
  // rfind with position 0 checks that the output starts with this line, so nothing may be printed
  // ahead of the first result.
  EXPECT_EQ(outcome.out.rfind("LISTED passing: passed\n", 0), 0u) << outcome.out;
  EXPECT_TRUE(
      Contains(outcome.out, "\nLISTED wiping: skipped (destructive; --destructive runs it)\n"))
      << outcome.out;
  // The times qvsdiag measured, in seconds with milliseconds; these tests take well under one.
  const std::string summary = std::regex_replace(
      outcome.out.substr(outcome.out.find("\nsummary:\n")), std::regex("0\\.[0-9]{3} s"), "T s");
  // A time such as "0.012 s" has become "T s" here. It is just as wide as the heading "elapsed",
  // so the columns do not depend on the measured value. A test of one second or more would keep
  // its time and make the comparison fail.
  EXPECT_EQ(summary,
            "\nsummary:\n"
            "  device  test        verdict  elapsed  error or reason\n"
            "  LISTED  passing     passed   T s\n"
            "  LISTED  failing     failed   T s  Missing Error Description\n"
            "  LISTED  blocking    skipped  -        needs equipment; --equipment runs it\n"
            "  LISTED  wiping      skipped  -        destructive; --destructive runs it\n"
            "  LISTED  needsMedia  skipped  -        needs media; --media runs it\n"
            "5 tests: 1 passed, 1 failed, 0 canceled, 0 blocked, 3 skipped\n");
}

// With --json the refusal is also an error record between the run and the summary record.
TEST(RunAll, UnknownDeviceIsRefusedBeforeAnythingRuns) {
  const std::string message =
      "no device 'NOSUCH' on this machine (devices: DIAGNOSED, FAKE, LISTED)";
  for (const bool asJson : {false, true}) {
    Sandbox sandbox;
    // LISTED exists and stands first, yet its tests must not run either: the names are all checked
    // before the first test starts. The summary with 0 tests below confirms it.
    std::vector<std::string> arguments = WithDoubles({"--no-state", "run-all", "LISTED", "NOSUCH"});
    if (asJson) arguments.push_back("--json");
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 2);
    // The message goes to standard error in the same words with and without --json.
    EXPECT_EQ(outcome.err, "qvsdiag: " + message + "\n");
    if (!asJson) {
      EXPECT_EQ(outcome.out, "");
      continue;
    }
    const std::vector<json> lines = JsonLines(outcome.out);
    // Stops here on another number of records, as the lines below index into the list.
    ASSERT_EQ(lines.size(), 3u) << outcome.out;
    EXPECT_EQ(lines[0]["record"], "run");
    EXPECT_EQ(lines[1]["record"], "error");
    EXPECT_EQ(lines[1]["key"], "Unknown device");
    EXPECT_EQ(lines[1]["detail"], "NOSUCH");
    EXPECT_EQ(lines[1]["error"], message);
    EXPECT_EQ(lines[2]["record"], "summary");
    EXPECT_EQ(lines[2]["tests"], 0);
    EXPECT_EQ(lines[2]["exitStatus"], 2);
  }
}

// A missing attribute gives -1 and so cannot be mistaken for a count of 0.
int Count(pugi::xml_node node, const char* name) { return node.attribute(name).as_int(-1); }

std::string Hostname() {
  char name[256] = {};
  // One byte less than the buffer, which starts out zeroed, so the name is terminated even if
  // gethostname had to cut it off.
  gethostname(name, sizeof name - 1);
  return name;
}

TEST(JUnit, ReportParsesAndCountsTestsFailuresAndSkipped) {
  Sandbox sandbox;
  const fs::path report = sandbox.Root() / "report.xml";
  const Outcome outcome = RunQvsdiag(
      sandbox, WithDoubles({"--no-state", "--junit", report.string(), "run-all", "--media"}));
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(report.c_str())) << ReadFile(report);
  EXPECT_EQ(JUnitSchemaViolations(report), "");
  const pugi::xml_node suites = document.child("testsuites");
  const pugi::xml_node suite = suites.find_child_by_attribute("testsuite", "name", "LISTED");
  ASSERT_TRUE(suite) << ReadFile(report);
  // LISTED is the only device with results in this run, so the totals of the report equal those of
  // its suite: with --media two tests pass, `failing` fails, and `blocking` and `wiping` are
  // skipped, which makes 5.
  for (pugi::xml_node node : {suites, suite}) {
    EXPECT_EQ(Count(node, "tests"), 5) << node.name();
    EXPECT_EQ(Count(node, "failures"), 1) << node.name();
    EXPECT_EQ(Count(node, "errors"), 0) << node.name();
  }
  // The CI schema has a skipped count on each testsuite only.
  EXPECT_EQ(Count(suite, "skipped"), 2);
  EXPECT_FALSE(suites.attribute("skipped"));
  EXPECT_EQ(suite.select_nodes("testcase").size(), 5u);
  const pugi::xml_node failure =
      suite.find_child_by_attribute("testcase", "name", "failing").child("failure");
  EXPECT_STREQ(failure.attribute("message").value(), "Missing Error Description");
  EXPECT_STREQ(failure.attribute("type").value(), "Missing Error Description");
  // The body of the element repeats the message on its first line and has further text below it.
  EXPECT_EQ(std::string(failure.text().get()), "Missing Error Description\ntry 2");
  EXPECT_STREQ(suite.find_child_by_attribute("testcase", "name", "wiping")
                   .child("skipped")
                   .attribute("message")
                   .value(),
               "destructive; --destructive runs it");
}

// A report that cannot be written is refused before the test runs.
TEST(JUnit, RunWritesOneTestcaseAndAnUnwritableReportIsRefusedBeforeTheRun) {
  struct Case {
    std::string report;  // relative to the sandbox
    int exitStatus;
    std::string reason;
  };
  // An empty name joined to the sandbox's root gives the path of the folder itself, with a slash
  // at the end, which is why the expected message is built from report.string(). Both refusals
  // hold for root too, which a case built on file permissions would not.
  const Case cases[] = {{"report.xml", 0, ""},
                        {"no-such-folder/report.xml", 2, "No such file or directory"},
                        {"", 2, "it is a folder"}};
  for (const Case& c : cases) {
    Sandbox sandbox;
    const fs::path report = sandbox.Root() / c.report;
    const std::string log = (sandbox.Root() / "fake.log").string();
    // Makes the fake component write down the calls it receives, so the test can tell whether
    // runTest was reached.
    sandbox.environment["QVSDIAG_FAKE_LOG"] = log;
    const Outcome outcome = RunQvsdiag(sandbox, {"--library", kFake, "--no-state", "--junit",
                                                 report.string(), "run", "FAKE0", "pass"});
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.report;
    if (c.exitStatus != 0) {
      EXPECT_EQ(outcome.err, "qvsdiag: the JUnit report '" + report.string() +
                                 "' cannot be written: " + c.reason + "\n");
      // The exit status alone would not show when the refusal came; the missing call proves that
      // the test had not been started.
      EXPECT_FALSE(Contains(ReadFile(log), "runTest")) << ReadFile(log);
      continue;
    }
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(report.c_str()));
    EXPECT_EQ(JUnitSchemaViolations(report), "");
    const pugi::xml_node testcase = document.select_node("/testsuites/testsuite/testcase").node();
    EXPECT_EQ(testcase.attribute("classname").value(), Hostname() + ".FAKE0");
    EXPECT_STREQ(testcase.attribute("name").value(), "pass");
    EXPECT_STREQ(testcase.child("system-out").text().get(), "line one\nline two");
  }
}

// The commands other than run-all print their own records between the run and the summary
// record; a device the fake does not know is an error record.
TEST(Json, EveryCommandPrintsOnlyDocumentedRecords) {
  struct Case {
    std::string library;
    std::vector<std::string> arguments;
    std::vector<std::string> records;
    int exitStatus;
  };
  // The expected exit statuses show the scale: 0 when nothing failed, 1 for a failed test or
  // diagnosis, 2 when the request was refused, as for the unknown device.
  const Case cases[] = {
      {kFake, {"id"}, {"run", "device", "summary"}, 0},
      {kFake, {"catalog"}, {"run", "catalogEntry", "summary"}, 0},
      {kComponent, {"catalog"}, {"run", "catalogEntry", "summary"}, 0},
      {kFake, {"run", "NOSUCH", "pass"}, {"run", "error", "summary"}, 2},
      {kFake, {"run", "FAKE0", "pass"}, {"run", "result", "summary"}, 0},
      {kFake, {"run", "FAKE0", "fail"}, {"run", "result", "summary"}, 1},
      {kDoubles, {"diagnose", "DIAGNOSED"}, {"run", "diagnosis", "summary"}, 1},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> arguments = {"--library", c.library, "--no-state", "--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.arguments[0];
    std::vector<std::string> records;
    // JsonLines also validates each line against the schema, so an undocumented record type or
    // field fails here even if the list of names is right.
    for (const json& line : JsonLines(outcome.out)) records.push_back(line["record"]);
    EXPECT_EQ(records, c.records) << outcome.out;
  }
}

// Beside each display text stands its number or truth: speeds in MHz, cache sizes in KB, the
// hexadecimal identity fields, Yes and No, parameter ranges and defaults.
TEST(Json, NumbersAndTruthsStandBesideTheDisplayTexts) {
  Sandbox sandbox;  // the two-socket platform
  const Outcome outcome = RunQvsdiag(sandbox, {"--no-state", "--json", "id"});
  const std::vector<json> lines = JsonLines(outcome.out);
  ASSERT_GE(lines.size(), 2u) << outcome.err;
  // The properties and tests read below belong to the first device, whose record follows directly
  // after the run record.
  ASSERT_EQ(lines[1]["record"], "device");
  std::map<std::string, json> properties;
  for (const json& property : lines[1]["properties"]) properties[property["name"]] = property;
  struct Case {
    const char* property;
    json number;  // null: no number
    const char* unit;
    json boolean;  // null: no truth
  };
  // A null demands that the field is absent, because the lookups below fall back to null. So
  // "speed" must not have a boolean, "x8632bit" must not have a number, and "ProcessorVersion"
  // must have neither, being plain text.
  const Case cases[] = {
      {"speed", 2400.0, "MHz", nullptr},
      {"l2cache", 256.0, "KB", nullptr},
      {"family", 15, "", nullptr},
      {"steppingID", 4, "", nullptr},
      {"numberOfCores", 1, "", nullptr},
      {"x8632bit", nullptr, "", true},
      {"ProcessorVersion", nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(properties.count(c.property), 1u) << c.property << lines[1].dump();
    const json& property = properties[c.property];
    // Numbers are compared by value, so it makes no difference whether 2400 is written with a
    // decimal point.
    EXPECT_EQ(property.value("number", json()), c.number) << property.dump();
    EXPECT_EQ(property.value("unit", ""), c.unit) << property.dump();
    EXPECT_EQ(property.value("boolean", json()), c.boolean) << property.dump();
  }
  // The first parameter of the device's first test; the assertion on its name makes sure the
  // limits below belong to `retries`.
  const json& retries = lines[1]["tests"][0]["parameters"][0];
  ASSERT_EQ(retries["name"], "retries");
  EXPECT_EQ(retries["minNumber"], 0);
  EXPECT_EQ(retries["maxNumber"], 5);
  EXPECT_EQ(retries["defaultNumber"], 1);
}

TEST(Json, ResultCarriesTheErrorAndOutputOfTheRun) {
  Sandbox sandbox;
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--library", kFake, "--no-state", "--json", "run", "FAKE0", "fail"});
  const std::vector<json> lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 3u);
  const json& result = lines[1];
  EXPECT_EQ(result["verdict"], "failed");
  EXPECT_EQ(result["errorCode"], "1");
  // The key stays English while the error text two lines below is German, so a program should
  // match on the key.
  EXPECT_EQ(result["key"], "Value too high");
  EXPECT_EQ(result["detail"], "7 > 5");
  EXPECT_EQ(result["error"], "Wert zu hoch");
  EXPECT_EQ(result["testTime"], "00:00:01");
  EXPECT_TRUE(result["elapsedSeconds"].is_number());
  // `tries` is left out of the record of this run, not written as null or 0.
  EXPECT_FALSE(result.contains("tries"));
}

TEST(RunAll, TerminationCancelsTheLongTestSkipsTheRestAndSavesTheState) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    Sandbox sandbox;
    const fs::path state = sandbox.Root() / "state.bin";
    const fs::path report = sandbox.Root() / "report.xml";
    // --equipment lets `blocking` run. --destructive matters as well: without it `wiping` would be
    // skipped in any case, and its verdict would say nothing about the cancel.
    Child child(sandbox, WithDoubles({"--state", state.string(), "--verbose", "--json", "--junit",
                                      report.string(), "run-all", "--equipment", "--destructive",
                                      "LISTED"}));
    // --verbose prints the progress lines, and waiting for this one makes sure that the signal
    // arrives while `blocking` is running, not before it or between two tests.
    ASSERT_TRUE(child.WaitForStderr("progress: LISTED blocking", 30));
    // Taken before the signal is sent, so the measured time covers the whole way to the end of the
    // process, including the saved state and the written report.
    const auto sent = std::chrono::steady_clock::now();
    child.Signal(signal);
    const Outcome outcome = child.Wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took.count(), 1.0) << signal;
    EXPECT_EQ(outcome.exitStatus, 1) << signal << outcome.err;
    const std::vector<json> lines = JsonLines(outcome.out);
    EXPECT_EQ(Verdicts(lines)["blocking"], "canceled") << outcome.out;
    EXPECT_EQ(Verdicts(lines)["wiping"], "skipped") << outcome.out;
    // The reason tells this skip apart from one caused by the selection options.
    EXPECT_TRUE(Contains(outcome.out, "\"reason\":\"canceled before it started\"")) << outcome.out;
    EXPECT_GT(fs::file_size(state), 0u);
    // A canceled test did not fail: the report counts it as an error.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(report.c_str()));
    EXPECT_EQ(JUnitSchemaViolations(report), "");
    const pugi::xml_node suites = document.child("testsuites");
    // The five tests split up as follows: `passing` passed, `failing` is the one failure,
    // `blocking` is the one error, and two are skipped, `wiping` because of the cancel and
    // `needsMedia` because --media is not given.
    EXPECT_EQ(Count(suites, "errors"), 1);
    EXPECT_EQ(Count(suites, "failures"), 1);
    EXPECT_EQ(Count(suites.child("testsuite"), "skipped"), 2);
    EXPECT_STREQ(suites.select_node("//testcase[@name='blocking']/error/@type").attribute().value(),
                 "canceled");
  }
}

TEST(RunAll, ACancelTheTestIgnoresIsGivenUpAfterTheTimeout) {
  Sandbox sandbox;
  sandbox.environment["QVSDIAG_FAKE_LOG"] = (sandbox.Root() / "fake.log").string();
  // Shortens the wait to one second, so that the test does not have to sit through the default.
  Child child(sandbox, {"--library", kFake, "--no-state", "--verbose", "--cancel-timeout", "1",
                        "run", "FAKE0", "stubborn"});
  // The signal must come once `stubborn` is running, because the timeout under test concerns a
  // running test that does not react to its cancel.
  ASSERT_TRUE(child.WaitForStderr("progress: FAKE0 stubborn", 30));
  child.Signal(SIGTERM);
  const Outcome outcome = child.Wait();
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_TRUE(Contains(outcome.err,
                       "qvsdiag: the test did not end within 1 seconds of the cancel; quitting "
                       "without saving the state\n"))
      << outcome.err;
  // The test is still running inside the library when qvsdiag gives up, so the process ends
  // without calling Uninitialize on it.
  EXPECT_FALSE(Contains(ReadFile(sandbox.Root() / "fake.log"), "Uninitialize"));
}

}  // namespace
}  // namespace qvsdiag_test
