// --each-cpu and burn-in with the real libvelmo.so on scripted platforms and with the test-only
// component: a package that fails on one of its logical processors only is found by --each-cpu,
// named in every failure and given its failure rate, while a run without it passes; passes repeat
// until the count or the time, a signal at any moment still gives the summary and valid reports,
// --stop-on-failure ends at the first failure, and the state is saved between passes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Program.h"
#include "ReportChecks.h"

namespace qvsdiag_test {
namespace {

using nlohmann::json;

// The test-only component, loaded in place of the real library by tests that need its call log.
const std::string kFake = std::string(QVS_BIN_DIR) + "/libqvsdiag_fake_component.so";
// The identity of PHYSICALCPU1 on both two-socket fixtures.
const char* const kSecondSocket = "socket CPU2, Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz";

// Every line must be a JSON object of the documented schema.
std::vector<json> JsonLines(const std::string& out) {
  EXPECT_EQ(JsonSchemaViolations(out), "");
  std::vector<json> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    // With exceptions switched off, a line that does not parse becomes a discarded value instead
    // of throwing. The expectation then reports that line, and it still enters the vector, so the
    // other lines keep their positions.
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    lines.push_back(std::move(object));
  }
  return lines;
}

// Picks the objects whose "record" member equals the given name, in output order, and copies them.
// The is_object test must come first, since value() throws on anything but an object and JsonLines
// may hand over lines that failed to parse.
std::vector<json> Records(const std::vector<json>& lines, const std::string& record) {
  std::vector<json> chosen;
  for (const json& line : lines) {
    if (line.is_object() && line.value("record", "") == record) chosen.push_back(line);
  }
  return chosen;
}

// The package of processors 4-7 fails every fourth try on processor 6.
Sandbox& OnFailingProcessorMachine(Sandbox& sandbox) {
  sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("one-failing-processor.xml");
  // Identification runs as a separate process, and the state it leaves in the sandbox lets later
  // runs there name PHYSICALCPU1 without identifying again.
  const Outcome id = RunQvsdiag(sandbox, {"id"});
  EXPECT_EQ(id.exitStatus, 0) << id.err;
  return sandbox;
}

TEST(EachCpu, FindsTheOneFailingProcessorNamesItAndGivesItsFailureRate) {
  Sandbox sandbox;
  OnFailingProcessorMachine(sandbox);
  // The control run: the same test and the same number of passes, but without --each-cpu, so the
  // failure found below can come only from visiting the processors one by one.
  const Outcome once = RunQvsdiag(
      sandbox, {"--repeat", "20", "run", "PHYSICALCPU1", "mmxRegisterTest", "retries=0"});
  EXPECT_EQ(once.exitStatus, 0) << once.out;
  EXPECT_TRUE(Contains(once.out, "20 runs: 20 passed, 0 failed")) << once.out;

  const Outcome each = RunQvsdiag(sandbox, {"--each-cpu", "--repeat", "20", "--json", "run",
                                            "PHYSICALCPU1", "mmxRegisterTest", "retries=0"});
  EXPECT_EQ(each.exitStatus, 1);
  const std::vector<json> lines = JsonLines(each.out);
  const std::vector<json> results = Records(lines, "result");
  // Twenty passes over four processors give 80 results. The pass is the outer loop and the
  // processor the inner one: entries 0 to 3 are processors 4 to 7 of pass 1, and entry 79 belongs
  // to pass 20.
  ASSERT_EQ(results.size(), 80u);
  EXPECT_EQ(results[0]["cpu"], 4);
  EXPECT_EQ(results[3]["cpu"], 7);
  EXPECT_EQ(results[79]["pass"], 20);
  std::vector<int> failedPasses;
  for (const json& result : results) {
    // A result that did not fail carries a null attribution, so the member is present in both
    // cases and only its value differs.
    if (result["verdict"] != "failed") {
      EXPECT_TRUE(result["attribution"].is_null()) << result;
      continue;
    }
    EXPECT_EQ(result["cpu"], 6) << result;
    const json& attribution = result["attribution"];
    EXPECT_EQ(attribution["device"], "PHYSICALCPU1");
    EXPECT_EQ(attribution["packageId"], 1);
    EXPECT_EQ(attribution["processor"], 6);
    EXPECT_EQ(attribution["pass"], result["pass"]);
    EXPECT_TRUE(attribution["sinceStartSeconds"].is_number());
    failedPasses.push_back(result["pass"]);
  }
  // With retries=0 each pass makes one try on processor 6, so a fault on every fourth try shows up
  // in exactly these passes.
  EXPECT_EQ(failedPasses, (std::vector<int>{4, 8, 12, 16, 20}));

  const std::vector<json> burnin = Records(lines, "burnin");
  // Burn-in records are grouped by processor, not by pass: four entries of 20 runs each. Processor
  // 6 has 5 failures in 20 runs, a rate of 0.25. The other three report null as their first
  // failing pass, not 0, and an empty list of error keys.
  ASSERT_EQ(burnin.size(), 4u);
  for (const json& entry : burnin) {
    const bool failing = entry["cpu"] == 6;
    EXPECT_EQ(entry["runs"], 20) << entry;
    EXPECT_EQ(entry["failures"], failing ? 5 : 0) << entry;
    EXPECT_DOUBLE_EQ(entry["failureRate"].get<double>(), failing ? 0.25 : 0.0) << entry;
    EXPECT_EQ(entry["firstFailurePass"], failing ? json(4) : json(nullptr)) << entry;
    EXPECT_EQ(entry["errorKeys"], failing ? json::array({"MMX add instruction"}) : json::array())
        << entry;
  }
  const std::vector<json> summary = Records(lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["passes"], 20);
  // The summary counts single test runs, 4 processors times 20 passes, while "passes" counts
  // rounds.
  EXPECT_EQ(summary[0]["tests"], 80);
  EXPECT_EQ(summary[0]["failed"], 5);
}

TEST(EachCpu, TextAndJUnitGiveOneResultPerProcessorAndAttributeTheFailure) {
  Sandbox sandbox;
  OnFailingProcessorMachine(sandbox);
  const fs::path report = sandbox.Root() / "report.xml";
  // Four passes are the fewest that reach the first fault on processor 6, so exactly one failure
  // is expected in each report.
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--each-cpu", "--repeat", "4", "--junit", report.string(), "run",
                           "PHYSICALCPU1", "mmxRegisterTest", "retries=0"});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_TRUE(Contains(outcome.out, "[pass 4, cpu 6]\nPHYSICALCPU1 mmxRegisterTest: failed\n"))
      << outcome.out;
  // The time since the start is matched only up to the tens of seconds, so the check holds as long
  // as the failure comes within ten seconds.
  EXPECT_TRUE(Contains(outcome.out, "attribution: PHYSICALCPU1, package 1 (" +
                                        std::string(kSecondSocket) +
                                        "), processor 6, pass 4, 00:00:0"))
      << outcome.out;
  EXPECT_TRUE(Contains(outcome.out, "burn-in: 4 passes in ")) << outcome.out;
  // Progress goes to standard error, apart from the results. This line announces the last pass
  // before it runs, which is why one pass still remains and the failure that pass will bring is
  // not counted yet.
  EXPECT_TRUE(Contains(outcome.err, "qvsdiag: pass 4 of 4, elapsed 00:00:0")) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "remaining 1 pass, 0 failures so far")) << outcome.err;

  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(report.c_str()));
  const pugi::xml_node suites = document.child("testsuites");
  // JUnit gets one test case per processor for the whole burn-in, so four passes over four
  // processors are 4 tests and not 16. The failed pass marks processor 6's case as failed, and its
  // message gives the rate: 1 of 4 runs is 25.0%.
  EXPECT_EQ(suites.attribute("tests").as_int(), 4);
  EXPECT_EQ(suites.attribute("failures").as_int(), 1);
  const pugi::xml_node failure =
      suites.select_node("//testcase[@name='mmxRegisterTest cpu 6']/failure").node();
  EXPECT_TRUE(
      Contains(failure.attribute("message").value(), "1 of 4 runs failed (25.0%), first pass 4 at"))
      << failure.attribute("message").value();
  EXPECT_TRUE(suites.select_node("//testcase[@name='mmxRegisterTest cpu 5']"));
}

// Processors 32-35 are no bit of a 32-bit mask: they are pinned by their number.
TEST(EachCpu, ReachesProcessorsAbove31AndNamesTheOneThatFails) {
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("two-sockets-eighteen-cores.xml");
  ASSERT_EQ(RunQvsdiag(sandbox, {"id"}).exitStatus, 0);
  const Outcome outcome = RunQvsdiag(
      sandbox, {"--each-cpu", "--json", "run", "PHYSICALCPU1", "mmxRegisterTest", "retries=0"});
  EXPECT_EQ(outcome.exitStatus, 1);
  json cpus = json::array();
  json failed = json::array();
  // Records returns copies, so the loop stays valid although the vector from JsonLines is gone by
  // the time the body runs.
  for (const json& result : Records(JsonLines(outcome.out), "result")) {
    cpus.push_back(result["cpu"]);
    if (result["verdict"] != "passed") failed.push_back(result["attribution"]["processor"]);
  }
  json expected = json::array();
  // The second package holds eighteen processors, 18 to 35. Comparing whole arrays checks their
  // order too, and that none is missing or visited twice.
  for (int cpu = 18; cpu <= 35; ++cpu) expected.push_back(cpu);
  EXPECT_EQ(cpus, expected);
  EXPECT_EQ(failed, json::array({33}));

  // A plain run attributes its failure too, to the processor its cpu parameter chose.
  const Outcome plain =
      RunQvsdiag(sandbox, {"--json", "run", "PHYSICALCPU1", "mmxRegisterTest", "cpu=33"});
  // at(0) throws when there is no result record, so the test fails at this line instead of reading
  // past the end.
  const json result = Records(JsonLines(plain.out), "result").at(0);
  EXPECT_EQ(result["attribution"]["processor"], 33) << result;
  EXPECT_EQ(result["attribution"]["packageId"], 1) << result;
  EXPECT_EQ(result["attribution"]["package"], kSecondSocket) << result;
  // Without --repeat or --duration there are no passes to number, so the member is null.
  EXPECT_TRUE(result["attribution"]["pass"].is_null()) << result;
}

// The stress test runs once on all of the package's processors: its failure names the worker's
// processor that computed wrong, here 33, in the text, every record and the burn-in summary, for
// a device the state file brought back (no identification in the run's invocation).
TEST(EachCpu, AStressFailureNamesTheFailingWorkersProcessor) {
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("two-sockets-eighteen-cores.xml");
  ASSERT_EQ(RunQvsdiag(sandbox, {"id"}).exitStatus, 0);
  // The command and its parameters are shared by the plain and the repeated run, so the two differ
  // only in the options put in front of them.
  const std::vector<std::string> stress = {"run", "PHYSICALCPU1", "stressTest", "repetitions=1",
                                           "retries=0"};
  const Outcome plain = RunQvsdiag(sandbox, stress);
  EXPECT_EQ(plain.exitStatus, 1);
  EXPECT_TRUE(Contains(plain.out, "Stress integer math, Ran on CPU 33 (iA=")) << plain.out;

  std::vector<std::string> repeated = {"--repeat", "3", "--json"};
  repeated.insert(repeated.end(), stress.begin(), stress.end());
  const std::vector<json> lines = JsonLines(RunQvsdiag(sandbox, repeated).out);
  const std::vector<json> results = Records(lines, "result");
  // One result per pass, not one per processor: without --each-cpu the stress test is a single
  // run, and the processor comes from the worker that failed.
  ASSERT_EQ(results.size(), 3u);
  for (const json& result : results) {
    EXPECT_EQ(result["key"], "Stress integer math") << result;
    EXPECT_EQ(result["attribution"]["processor"], 33) << result;
    EXPECT_EQ(result["attribution"]["package"], kSecondSocket) << result;
  }
  const std::vector<json> burnin = Records(lines, "burnin");
  ASSERT_EQ(burnin.size(), 1u);
  EXPECT_EQ(burnin[0]["failures"], 3);
  // Three failures on the same processor are listed as one entry: failingProcessors holds distinct
  // numbers, while "failures" counts runs.
  EXPECT_EQ(burnin[0]["failingProcessors"], json::array({33}));
}

TEST(EachCpu, RunAllRunsEachPinnedTestPerProcessorTheOthersOnceAndNamesThePackage) {
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("one-failing-processor.xml");
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--each-cpu", "--json", "run-all", "--quick", "PHYSICALCPU1"});
  // Collects, per test name, the processors of its results in the order they ran. The null of a
  // test that is not pinned is kept as well, which the last check relies on.
  std::map<std::string, std::vector<json>> cpus;
  for (const json& result : Records(JsonLines(outcome.out), "result")) {
    cpus[result["test"]].push_back(result["cpu"]);
    EXPECT_TRUE(result["pass"].is_null()) << result;
    // The clock fixture has no CMOS times: the clock test fails on every processor.
    if (result["test"] != "realTimeClockTest") continue;
    EXPECT_EQ(result["verdict"], "failed");
    EXPECT_EQ(result["attribution"]["processor"], result["cpu"]);
    EXPECT_EQ(result["attribution"]["package"], kSecondSocket);
  }
  const json each = json::array({4, 5, 6, 7});
  // Indexing the map with a test that did not run yields an empty list, which differs from the
  // expected array, so a missing test fails here just like a missing processor.
  for (const char* pinned : {"mmxRegisterTest", "cacheTest", "speedTest", "realTimeClockTest"}) {
    EXPECT_EQ(json(cpus[pinned]), each) << pinned;
  }
  // A test that is not pinned runs once for the package even under --each-cpu, and its single
  // result has null as its processor.
  EXPECT_EQ(json(cpus["mcaTest"]), json::array({nullptr}));
}

TEST(BurnIn, StopOnFailureEndsAtTheFirstFailedTest) {
  Sandbox sandbox;
  OnFailingProcessorMachine(sandbox);
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--each-cpu", "--repeat", "20", "--stop-on-failure", "--json", "run",
                           "PHYSICALCPU1", "mmxRegisterTest", "retries=0"});
  EXPECT_EQ(outcome.exitStatus, 1);
  const std::vector<json> lines = JsonLines(outcome.out);
  const std::vector<json> results = Records(lines, "result");
  ASSERT_FALSE(results.empty());
  // The stop takes effect within a pass: processor 6 fails in pass 4 and has to be the last
  // result, so processor 7 is not run in that pass.
  EXPECT_EQ(results.back()["verdict"], "failed");
  EXPECT_EQ(results.back()["pass"], 4);
  EXPECT_EQ(results.back()["cpu"], 6);
  EXPECT_EQ(Records(lines, "summary").at(0)["stoppedOnFailure"], true);
}

TEST(BurnIn, DurationRepeatsPassesUntilTheTimeAndSavesTheStateBetweenThem) {
  Sandbox sandbox;
  const fs::path log = sandbox.Root() / "fake.log";
  sandbox.environment["QVSDIAG_FAKE_LOG"] = log.string();
  // The clock starts before the process does, so the time measured here includes start-up and
  // saving. The summary's own elapsed time is checked separately below.
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--library", kFake, "--state", (sandbox.Root() / "s.bin").string(),
                           "--duration", "2s", "--json", "run", "FAKE0", "pass"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_GE(took.count(), 2.0);
  const std::vector<json> lines = JsonLines(outcome.out);
  const std::vector<json> results = Records(lines, "result");
  // At least two passes are needed, or there would be no gap between passes in which the state
  // could be saved.
  ASSERT_GE(results.size(), 2u);
  const json summary = Records(lines, "summary").at(0);
  // One test on one device means one result per pass, so the number of results serves below as the
  // number of passes, of tests and of saves.
  EXPECT_EQ(summary["passes"], results.back()["pass"]);
  EXPECT_EQ(summary["tests"], results.size());
  EXPECT_EQ(summary["passed"], results.size());
  EXPECT_GE(summary["elapsedSeconds"].get<double>(), 2.0);
  EXPECT_EQ(Records(lines, "burnin").at(0)["runs"], results.size());
  // Saved once between every two passes, and once more at the end.
  const std::string calls = ReadFile(log);
  // A save shows in the component's log as one Uninitialize call. For five passes that is four
  // saves between them and one at the end, so the count equals the number of passes.
  std::size_t saves = 0;
  for (std::size_t at = calls.find("Uninitialize <"); at != std::string::npos;
       at = calls.find("Uninitialize <", at + 1)) {
    ++saves;
  }
  EXPECT_EQ(saves, results.size()) << calls;
}

TEST(BurnIn, ASignalAtAnyMomentStillGivesTheSummaryAndValidReports) {
  std::mt19937 random(std::random_device{}());
  for (const int signal : {SIGTERM, SIGINT}) {
    Sandbox sandbox;
    const fs::path report = sandbox.Root() / "report.xml";
    const fs::path state = sandbox.Root() / "state.bin";
    Child child(sandbox, {"--library", kDoubles, "--state", state.string(), "--duration", "60s",
                          "--json", "--junit", report.string(), "run-all", "LISTED"});
    // Pass 2 must have been announced before the signal is sent, because the summary is expected
    // to report at least two passes.
    ASSERT_TRUE(child.WaitForStderr("qvsdiag: pass 2,", 30));
    // A random delay of up to half a second lets the signal arrive at a different point of the
    // work on each run: inside a test, between two tests or while the state is saved.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(random)));
    child.Signal(signal);
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
    const std::vector<json> lines = JsonLines(outcome.out);
    const std::vector<json> summary = Records(lines, "summary");
    ASSERT_EQ(summary.size(), 1u) << outcome.out.substr(outcome.out.size() - 2000);
    EXPECT_EQ(summary[0]["interrupted"], true);
    EXPECT_GE(summary[0]["passes"].get<int>(), 2);
    // Well short of the 60 seconds asked for, which shows that the signal ended the run and not
    // the duration.
    EXPECT_LT(summary[0]["elapsedSeconds"].get<double>(), 60.0);
    const std::vector<json> burnin = Records(lines, "burnin");
    ASSERT_FALSE(burnin.empty());
    // The runs in the burn-in records have to add up to the passed and failed tests of the
    // summary, so an interrupted pass may not leave the two counts apart. Skipped tests are in
    // neither sum.
    int runs = 0;
    for (const json& entry : burnin) runs += entry["runs"].get<int>();
    EXPECT_EQ(runs, summary[0]["passed"].get<int>() + summary[0]["failed"].get<int>());
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(report.c_str()));
    // Failures are counted per test case over the whole burn-in, so a test that fails in several
    // passes still adds only one.
    EXPECT_EQ(document.child("testsuites").attribute("failures").as_int(), 1);
    EXPECT_GT(fs::file_size(state), 0u);
  }
}

TEST(BurnIn, BadValuesAndCombinationsAreUsageErrors) {
  // The first rows hold values that are zero, malformed or too large; 8785h is one hour more than
  // 366 days. The rest are options in the wrong company: --stop-on-failure without repetition,
  // --each-cpu together with a cpu parameter or with a command that runs no tests, and --repeat
  // with diagnose. Each row needs at least two arguments, since the failure message below prints
  // the first two.
  const std::vector<std::vector<std::string>> cases = {
      {"--repeat", "0", "run", "D", "T"},
      {"--repeat", "x", "run", "D", "T"},
      {"--repeat", "1000001", "run", "D", "T"},
      {"--duration", "5x", "run", "D", "T"},
      {"--duration", "0s", "run", "D", "T"},
      {"--duration", "m", "run", "D", "T"},
      {"--duration", "999999999h", "run", "D", "T"},
      {"--duration", "8785h", "run", "D", "T"},
      {"--stop-on-failure", "run", "D", "T"},
      {"--each-cpu", "run", "D", "T", "cpu=5"},
      {"--each-cpu", "id"},
      {"--repeat", "2", "diagnose", "D"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    Sandbox sandbox;
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 2) << arguments[0] << ' ' << arguments[1] << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "see qvsdiag --help")) << outcome.err;
  }
}

}  // namespace
}  // namespace qvsdiag_test
