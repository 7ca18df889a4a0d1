/*
 * Carries one test from its command to its shown result. RunTestHeld sends the command, times it
 * and returns the raw reply; OutcomeOfRun turns that text and the timing into an outcome,
 * AddUnreachableHint can add a hint to a failed one, and PrintOutcome writes it in the form the
 * options choose. SendCancel stands beside this path and names the same device and test while the
 * run is in progress.
 */
#include "TestRun.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "Events.h"
#include "Help.h"
#include "Json.h"
#include "Readiness.h"
#include "Reply.h"
#include "Report.h"
#include "Text.h"

namespace qvsdiag {

std::string RunTestHeld(Component& component, const std::string& device, const std::string& test,
                        const Attributes& parameters, RunTiming& timing,
                        const std::string& position, std::optional<double> expected) {
  Attributes run = {{xml::device, device},
                    {xml::test, test},
                    {xml::component, kComponentName},
                    {xml::attribution, "1"}};
  // The parameters must not repeat one of the four names above, which IsRunCommandAttribute
  // recognizes: ElementText writes every pair it is given, and XML forbids the same attribute
  // twice in an element.
  run.insert(run.end(), parameters.begin(), parameters.end());
  ProgressScope progress(device, test, position, expected);
  timing.start = std::chrono::system_clock::now();
  // The duration comes from the steady clock because the wall clock can be set during a run, which
  // would make the difference wrong or even negative.
  const auto start = std::chrono::steady_clock::now();
  std::string text = component.ExecuteHeld(ElementText(xml::runTest, run));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  timing.end = std::chrono::system_clock::now();
  // Milliseconds are all a report needs.
  timing.seconds = std::round(took.count() * 1000) / 1000;
  return text;
}

void SendCancel(Component& component, const std::string& device, const std::string& test,
                bool first) {
  const Reply answer(component.ExecuteHeld(
      ElementText(xml::cancelTest, {{xml::device, device}, {xml::test, test}})));
  if (first && answer.IsError()) ShowMessage("qvsdiag: " + ErrorLine(answer.Root()));
}

TestOutcome OutcomeOfRun(const std::string& device, const std::string& test,
                         const std::string& replyText, const RunTiming& timing) {
  const Reply reply(replyText);
  TestOutcome outcome = OutcomeOfReply(device, test, reply.Root(), timing.seconds);
  outcome.start = timing.start;
  outcome.end = timing.end;
  return outcome;
}

void AddUnreachableHint(TestOutcome& outcome) {
  if (outcome.verdict == xml::failed)
    outcome.hint = UnreachableReason(outcome.device, outcome.test);
}

void PrintHint(std::ostream& out, const TestOutcome& outcome) {
  if (!outcome.hint.empty()) out << _("hint:") << ' ' << outcome.hint << '\n';
}

void PrintOutcome(const Options& options, const TestOutcome& outcome, const std::string& replyText,
                  const RunReport& report) {
  if (OcpOnStandardOutput(options)) return;
  if (options.json) return PrintOutcomeJson(std::cout, outcome, PackageOfOutcome(report, outcome));
  // With --xml a skipped test goes on to the readable line below, which is made from the outcome
  // alone and needs no reply.
  if (options.xml && outcome.verdict != kSkipped) {
    std::cout << replyText << '\n';
    return;
  }
  std::ostringstream text;
  if (outcome.verdict == kSkipped) {
    text << outcome.device << ' ' << outcome.test << ": " << VerdictText(kSkipped) << " ("
         << _(outcome.reason) << ")\n";
  } else if (const Reply reply(replyText); reply.IsError()) {
    text << outcome.device << ' ' << outcome.test << ": " << VerdictText(outcome.verdict) << '\n'
         << ErrorLine(reply.Root()) << '\n';
    PrintHint(text, outcome);
  } else {
    // `reply` is declared in the condition above and still in scope here; a skipped test's text is
    // never parsed.
    PrintTestResult(text, reply.Root());
    PrintHint(text, outcome);
  }
  WriteForTerminal(std::cout, text.str());
}

}  // namespace qvsdiag
