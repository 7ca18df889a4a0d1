/*
 * Runs the tests of the chosen devices one after another and derives the exit status from their
 * outcomes. RunAll gets the identification reply, checks device names and parameters against it
 * and builds a plan in which each test either runs or carries a skip reason. RunPlan, or RunBurnIn
 * when that is asked for, then works through the plan. The checks come before the first start, so
 * a typing error ends the command before a test has run. The nodes in use point into the
 * identification reply, which therefore has to stay alive meanwhile.
 */
#include "RunAll.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "BurnIn.h"
#include "CancelOnInterrupt.h"
#include "Events.h"
#include "ExitStatus.h"
#include "Json.h"
#include "Outcome.h"
#include "Readiness.h"
#include "Reply.h"
#include "Request.h"
#include "RunningTest.h"
#include "Table.h"
#include "TestRun.h"
#include "Text.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

// A test that sets `flag` runs only if the option that `allowed` points to is on; otherwise
// `reason` tells the user which option would run it. The pointer to member lets one loop serve all
// rows.
struct Exclusion {
  const char* flag;
  bool Options::*allowed;
  const char* reason;
};

// Order matters, as the first row that applies supplies the reason. A test both destructive and
// interactive is reported as destructive, and as interactive once --destructive is given.
const Exclusion kExclusions[] = {
    {xml::destructive, &Options::destructive, N_("destructive; --destructive runs it")},
    {xml::requiresMedia, &Options::media, N_("needs media; --media runs it")},
    {xml::requiresEquipment, &Options::equipment, N_("needs equipment; --equipment runs it")},
    {xml::requiresWindow, &Options::window, N_("needs a window; --window runs it")},
    {xml::interactive, &Options::interactive, N_("interactive; --interactive runs it")},
};

// Stored untranslated in the outcome; PrintSummary translates the reason when it prints the table.
constexpr const char* kNotQuick = N_("not a quick test; --quick given");
constexpr const char* kAfterCancel = N_("canceled before it started");

bool Flag(pugi::xml_node test, const char* name) {
  return std::string(test.attribute(name).value()) == "1";
}

std::string SkipReason(pugi::xml_node test, const Options& options) {
  const std::string unavailable = test.attribute(xml::unavailable).value();
  // Comes first because no option lifts it, so the user is not told of one that would not help.
  if (!unavailable.empty()) return "unavailable: " + unavailable;
  for (const Exclusion& exclusion : kExclusions) {
    if (Flag(test, exclusion.flag) && !(options.*exclusion.allowed)) return exclusion.reason;
  }
  if (options.quick && !Flag(test, xml::quick)) return kNotQuick;
  // An empty reason is the sign, here and in the plan, that the test is to run.
  return "";
}

// Asked only of a test that would run otherwise: the check opens device files.
std::string UnreachableSkipReason(const std::string& device, const std::string& test,
                                  const Options& options) {
  // With --unreachable the hardware is not even asked about, and the test runs whatever the answer
  // would be.
  if (options.unreachable) return "";
  const std::string reason = UnreachableReason(device, test);
  return reason.empty() ? "" : reason + _("; --unreachable runs it");
}

pugi::xml_node FindDevice(pugi::xml_node root, const std::string& name) {
  return root.find_child_by_attribute(xml::device, xml::name, name.c_str());
}

void CheckDevicesNamed(pugi::xml_node root, const Options& options) {
  for (const std::string& name : options.arguments) {
    // Checks all names before devices are chosen; ChosenDevices relies on this and does not test
    // for a null node.
    if (!FindDevice(root, name)) ThrowUnknownDevice(name, ChildNames(root, xml::device));
  }
}

// The named devices (each once, in the order given), else every device of the reply.
std::vector<pugi::xml_node> ChosenDevices(pugi::xml_node root, const Options& options) {
  std::vector<pugi::xml_node> devices;
  if (options.arguments.empty()) {
    for (pugi::xml_node device : root.children(xml::device)) devices.push_back(device);
    return devices;
  }
  for (const std::string& name : options.arguments) {
    const pugi::xml_node device = FindDevice(root, name);
    // pugixml nodes compare equal when they refer to the same element, so a repeated name is
    // dropped: "B A B" gives B, then A.
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
      devices.push_back(device);
    }
  }
  return devices;
}

std::vector<PlannedRun> Plan(const std::vector<pugi::xml_node>& devices, const Options& options) {
  std::vector<PlannedRun> plan;
  for (pugi::xml_node device : devices) {
    const std::string deviceName = device.attribute(xml::name).value();
    for (pugi::xml_node test : device.children(xml::test)) {
      const std::string testName = test.attribute(xml::name).value();
      std::string reason = SkipReason(test, options);
      if (reason.empty()) reason = UnreachableSkipReason(deviceName, testName, options);
      // Skipped tests enter the plan as well, so they get an outcome and count in the position and
      // the summary.
      plan.push_back({deviceName, testName, reason, PackageIdentity(device)});
    }
  }
  return plan;
}

// The parameters go to every test of the chosen devices.
void CheckParametersOf(const std::vector<pugi::xml_node>& devices, const Options& options) {
  std::vector<pugi::xml_node> tests;
  for (pugi::xml_node device : devices) {
    for (pugi::xml_node test : device.children(xml::test)) tests.push_back(test);
  }
  // Tests that the plan will skip are checked too, since skip reasons are not known yet. A
  // parameter may therefore be one that only a skipped test describes.
  CheckParameters(tests, options.parameters);
}

// A run that ended tells how long the next one will take; a canceled one does not.
void Remember(Durations& durations, const TestOutcome& outcome) {
  // Blocked runs are left out as well as canceled ones, as only passed and failed update the
  // expected duration.
  if (outcome.verdict == xml::passed || outcome.verdict == xml::failed) {
    durations.Record(outcome.device, outcome.test, outcome.elapsedSeconds);
  }
}

void RunPlan(Component& component, const Options& options, const std::vector<PlannedRun>& plan,
             Reports& reports, Durations& durations, bool& canceled) {
  RunningTest running(component);
  {
    // Declared after `running`, which its callback uses, so it is destroyed first and cannot call
    // into a dead object.
    CancelOnInterrupt interrupt([&](bool first) { running.Cancel(first); },
                                options.cancelTimeoutSeconds);
    for (std::size_t index = 0; index < plan.size(); ++index) {
      const PlannedRun& test = plan[index];
      // Counts skipped tests too: the third entry of twelve is "3 of 12" even if the first two
      // were skipped.
      const std::string position = std::to_string(index + 1) + " of " + std::to_string(plan.size());
      std::string text;
      if (!test.skipReason.empty()) {
        reports.Add(SkippedOutcome(test.device, test.test, test.skipReason));
      } else if (!running.Start(test.device, test.test)) {
        // When Start refuses, the loop goes on instead of breaking off, so the rest of the plan is
        // still recorded, each test with a reason.
        reports.Add(SkippedOutcome(test.device, test.test, kAfterCancel));
      } else {
        RunTiming timing;
        text = RunTestHeld(component, test.device, test.test, options.parameters, timing, position,
                           durations.Expected(test.device, test.test));
        running.End();
        TestOutcome outcome = OutcomeOfRun(test.device, test.test, text, timing);
        Remember(durations, outcome);
        AddUnreachableHint(outcome);
        AttributeOutcome(outcome, test.packageIdentity, options.parameters);
        reports.Add(outcome);
      }
      // Reads the outcome just added, so each branch above must add exactly one. The text is empty
      // for a test that did not run.
      PrintOutcome(options, reports.Outcomes().back(), text, reports.report());
      // Lets a reader of a pipe or file see each result when its test ends, not when the buffer
      // fills.
      std::cout.flush();
    }
    canceled = running.Canceled();
  }
  // Called after the block has closed, so the interrupt handler is gone by then.
  component.ReleaseHeld();
}

// "3.014 s": what qvsdiag measured, where the component's text says "00:00:03".
std::string ElapsedText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

void PrintSummary(const std::vector<TestOutcome>& outcomes) {
  Table table;
  table.AddRow({_("device"), _("test"), _("verdict"), _("elapsed"), _("error or reason")});
  for (const TestOutcome& outcome : outcomes) {
    table.AddRow({outcome.device, outcome.test, VerdictText(outcome.verdict),
                  outcome.verdict == kSkipped ? "-" : ElapsedText(outcome.elapsedSeconds),
                  outcome.verdict == kSkipped ? _(outcome.reason) : ProblemText(outcome)});
  }
  const Tally tally = Count(outcomes);
  std::cout << '\n' << _("summary:") << '\n';
  // A terminal gets lines that fit; a pipe or a file gets every reason whole.
  if (const auto width = TerminalWidth()) {
    table.PrintFitted(std::cout, "  ", *width);
  } else {
    table.Print(std::cout, "  ");
  }
  std::cout << tally.tests << ' ' << (tally.tests == 1 ? _("test:") : _("tests:"));
  // Zero counts are printed too, in this fixed order, as in "12 tests: 10 passed, 1 failed, 0
  // canceled, 0 blocked, 1 skipped".
  const std::pair<int, const char*> counts[] = {{tally.passed, xml::passed},
                                                {tally.failed, xml::failed},
                                                {tally.canceled, xml::canceled},
                                                {tally.blocked, xml::blocked},
                                                {tally.skipped, kSkipped}};
  const char* separator = " ";
  for (const auto& [count, verdict] : counts) {
    std::cout << separator << count << ' ' << VerdictText(verdict);
    separator = ", ";
  }
  std::cout << '\n';
}

void ShowError(const Options& options, pugi::xml_node error) {
  // The JSON record joins the others on standard output, while the plain line goes to standard
  // error.
  if (options.json) return PrintErrorJson(std::cout, error);
  std::cerr << ErrorLine(error) << '\n';
}

}  // namespace

int RunAll(Component& component, const Options& options, Reports& reports, Durations& durations) {
  const Reply identification(component.Execute(ElementText(xml::id, {})));
  const pugi::xml_node root = identification.Root();
  if (identification.IsError()) {
    ShowError(options, root);
    // Recorded as well as shown, so the report files that Finish writes carry the error even
    // though no test ran.
    reports.AddError({root.attribute(xml::key).value(), ErrorLine(root)});
    return reports.Finish(kFailed);
  }
  CheckDevicesNamed(root, options);
  const std::vector<pugi::xml_node> devices = ChosenDevices(root, options);
  CheckParametersOf(devices, options);
  // Given the whole reply, not just the chosen devices.
  reports.NoteDevices(root);
  const std::vector<PlannedRun> plan = Plan(devices, options);
  // Burn-in takes over from here with the same plan, and its result becomes the exit status.
  if (BurnInRequested(options)) return RunBurnIn(component, options, plan, reports, durations);
  bool canceled = false;
  RunPlan(component, options, plan, reports, durations, canceled);
  // JSON output ends with its own summary record, and a table would corrupt OCP output sharing the
  // stream.
  if (!options.json && !OcpOnStandardOutput(options)) PrintSummary(reports.Outcomes());
  const Tally tally = Count(reports.Outcomes());
  // Skipped tests do not spoil success, so a plan with nothing but skips succeeds. The flag is
  // needed besides the tally: a cancel between two tests may leave 3 passed and 2 skipped, with no
  // canceled outcome to count.
  const bool allPassed = !canceled && tally.failed + tally.canceled + tally.blocked == 0;
  return reports.Finish(allPassed ? kSuccess : kFailed);
}

}  // namespace qvsdiag
