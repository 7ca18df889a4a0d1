// One test's outcome as run and run-all report it, taken from the component's reply to the run
// command (a test result or an error element), or a test that run-all skipped.
#pragma once

#include <chrono>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace qvsdiag {

inline constexpr const char* kSkipped = "skipped";

struct TestOutcome {
  std::string device;
  std::string test;
  std::string verdict;        // the result's state (passed, failed, canceled, blocked) or skipped
  std::string testTime;       // the component's elapsed-time text
  double elapsedSeconds = 0;  // measured by qvsdiag around the run command
  std::optional<std::chrono::system_clock::time_point> start;  // when the run command was sent
  std::optional<std::chrono::system_clock::time_point> end;
  // The logical processor the work ran on: the one a pinned test was pinned to, else the one a
  // failure's text names.
  std::optional<int> processor;
  bool errorReply = false;  // the component answered with an error, not a result
  // The first error element of the reply.
  std::string errorCode;
  std::string key;
  std::string detail;
  std::string errorText;
  std::string output;
  std::string reason;  // why it was skipped
  std::string hint;    // after a failure: the hardware the test could not reach
  // Where and when it ran, for --each-cpu and burn-in reports and the attribution of a failure.
  std::optional<int> cpu;        // --each-cpu: the logical processor the run was pinned to
  std::optional<int> pass;       // --repeat, --duration: the pass, from 1
  std::optional<int> packageId;  // the operating system's id of the device's package
  std::string packageIdentity;   // socket and processor version from identification, when known
  std::optional<double> sinceStartSeconds;  // from the command's start to the end of this run
};

// `reply` is the root of the reply to the run command of `test` on `device`.
TestOutcome OutcomeOfReply(const std::string& device, const std::string& test, pugi::xml_node reply,
                           double elapsedSeconds);

TestOutcome SkippedOutcome(const std::string& device, const std::string& test,
                           const std::string& reason);

// The logical processor an error text names at its end ("..., Ran on CPU 3"), in any language.
std::optional<int> ProcessorOfErrorText(const std::string& text);

// "TEST", or "TEST cpu N" for a run pinned by --each-cpu: the name of its test case or step.
std::string CaseName(const TestOutcome& outcome);

// "TEXT (DETAIL)" of the outcome's error, or its skip reason; empty when there is neither.
std::string ProblemText(const TestOutcome& outcome);

struct Tally {
  int tests = 0;
  int passed = 0;
  int failed = 0;
  int canceled = 0;
  int blocked = 0;
  int skipped = 0;
};

// Verdicts other than the four named ones count as failed.
Tally Count(const std::vector<TestOutcome>& outcomes);

}  // namespace qvsdiag
