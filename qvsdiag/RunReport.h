// What one invocation reports, the one model every report format is written from: where and when
// it ran and each test's outcome.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Environment.h"
#include "Outcome.h"
#include "Xml.h"

namespace qvsdiag {

// A fault of the run itself, outside any test (an identification that failed, a device that is
// not there).
struct RunError {
  std::string key;
  std::string text;
};

// The totals of a run in passes (--each-cpu, --repeat, --duration). With passes the outcomes are
// one per device, test and processor, summed over the passes, and the counts are these.
struct BurnInTotals {
  Tally tally;  // every run of every pass
  int passes = 0;
  bool interrupted = false;  // a signal ended it
  bool stoppedOnFailure = false;
};

struct RunReport {
  std::string command;                   // the command word: "run-all", "id", ...
  std::vector<std::string> commandLine;  // every word after the program's name
  Attributes parameters;                 // the NAME=VALUE given to the tests
  Environment environment;
  std::vector<TestOutcome> outcomes;
  // Which package each device tests, by the socket its identification names.
  std::map<std::string, int> devicePackages;
  std::vector<RunError> errors;
  std::optional<BurnInTotals> burnIn;
};

// The package a device tests, else the one its failing work ran on; null when neither is known.
const Package* PackageOfOutcome(const RunReport& report, const TestOutcome& outcome);

// The devices in the order of their first outcome.
std::vector<std::string> DevicesOf(const std::vector<TestOutcome>& outcomes);

// The command line as one text, each word quoted for a POSIX shell where it needs it.
std::string CommandLineText(const RunReport& report);

// A test passed, or was skipped; a run succeeds when every outcome did.
bool Succeeded(const TestOutcome& outcome);

}  // namespace qvsdiag
