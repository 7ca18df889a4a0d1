// One test run as run and run-all send it: the run command with qvsdiag's own attributes and the
// caller's parameters, progress shown while it runs, the time it took, and the cancel command.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "Component.h"
#include "Options.h"
#include "Outcome.h"
#include "RunReport.h"
#include "Xml.h"

namespace qvsdiag {

inline constexpr const char* kComponentName = "qvsdiag";

// When a run began and ended by the wall clock, and the seconds it took by a steady clock.
struct RunTiming {
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  double seconds = 0;
};

// Runs `test` on `device` and returns the reply text; the reply stays held (Component::ExecuteHeld)
// because a cancel may be sent from another thread meanwhile. `position` is the test's place
// among the command's tests ("3 of 8") and `expected` the seconds its last run took, both shown
// with its progress.
std::string RunTestHeld(Component& component, const std::string& device, const std::string& test,
                        const Attributes& parameters, RunTiming& timing,
                        const std::string& position = "",
                        std::optional<double> expected = std::nullopt);

// Sends the cancel command from the watcher thread; the first refusal is shown.
void SendCancel(Component& component, const std::string& device, const std::string& test,
                bool first);

// The outcome of a run reply; a reply that is no XML is a component fault (ComponentError).
TestOutcome OutcomeOfRun(const std::string& device, const std::string& test,
                         const std::string& replyText, const RunTiming& timing);

// A failed test that could not reach its hardware says so in its hint.
void AddUnreachableHint(TestOutcome& outcome);

// "hint: needs /dev/cpu/0/msr: ..." when the outcome has a hint.
void PrintHint(std::ostream& out, const TestOutcome& outcome);

// The outcome as --xml (the raw reply), --json (one line) or the readable form shows it; nothing
// when the OCP output takes standard output.
void PrintOutcome(const Options& options, const TestOutcome& outcome, const std::string& replyText,
                  const RunReport& report);

}  // namespace qvsdiag
