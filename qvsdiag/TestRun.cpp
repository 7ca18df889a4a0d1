#include "TestRun.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "Events.h"
#include "Json.h"
#include "Reply.h"
#include "Report.h"

namespace qvsdiag {

std::string RunTestHeld(Component& component, const std::string& device, const std::string& test,
                        const Attributes& parameters, RunTiming& timing) {
  Attributes run = {{xml::device, device}, {xml::test, test}, {xml::component, kComponentName}};
  run.insert(run.end(), parameters.begin(), parameters.end());
  ProgressScope progress;
  timing.start = std::chrono::system_clock::now();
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

void PrintOutcome(const Options& options, const TestOutcome& outcome, const std::string& replyText,
                  const RunReport& report) {
  if (OcpOnStandardOutput(options)) return;
  if (options.json) return PrintOutcomeJson(std::cout, outcome, PackageOfOutcome(report, outcome));
  if (outcome.verdict == kSkipped) {
    std::cout << outcome.device << ' ' << outcome.test << ": skipped (" << outcome.reason << ")\n";
    return;
  }
  if (options.xml) {
    std::cout << replyText << '\n';
    return;
  }
  const Reply reply(replyText);
  if (reply.IsError()) {
    std::cout << outcome.device << ' ' << outcome.test << ": " << outcome.verdict << '\n'
              << ErrorLine(reply.Root()) << '\n';
    return;
  }
  PrintTestResult(std::cout, reply.Root());
}

}  // namespace qvsdiag
