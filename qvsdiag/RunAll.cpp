#include "RunAll.h"

#include <algorithm>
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
#include "JUnit.h"
#include "Json.h"
#include "Outcome.h"
#include "Reply.h"
#include "RunningTest.h"
#include "Table.h"
#include "TestRun.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

struct PlannedTest {
  std::string device;
  std::string test;
  std::string skipReason;  // empty when it runs
  std::string packageIdentity;
};

struct Exclusion {
  const char* flag;
  bool Options::*allowed;
  const char* reason;
};

const Exclusion kExclusions[] = {
    {xml::destructive, &Options::destructive, "destructive; --destructive runs it"},
    {xml::requiresMedia, &Options::media, "needs media; --media runs it"},
    {xml::requiresEquipment, &Options::equipment, "needs equipment; --equipment runs it"},
    {xml::requiresWindow, &Options::window, "needs a window; --window runs it"},
    {xml::interactive, &Options::interactive, "interactive; --interactive runs it"},
};

constexpr const char* kNotQuick = "not a quick test; --quick given";
constexpr const char* kAfterCancel = "canceled before it started";

bool Flag(pugi::xml_node test, const char* name) {
  return std::string(test.attribute(name).value()) == "1";
}

std::string SkipReason(pugi::xml_node test, const Options& options) {
  const std::string unavailable = test.attribute(xml::unavailable).value();
  if (!unavailable.empty()) return "unavailable: " + unavailable;
  for (const Exclusion& exclusion : kExclusions) {
    if (Flag(test, exclusion.flag) && !(options.*exclusion.allowed)) return exclusion.reason;
  }
  if (options.quick && !Flag(test, xml::quick)) return kNotQuick;
  return "";
}

pugi::xml_node FindDevice(pugi::xml_node root, const std::string& name) {
  return root.find_child_by_attribute(xml::device, xml::name, name.c_str());
}

// The first named device that the reply does not list.
std::optional<std::string> MissingDevice(pugi::xml_node root, const Options& options) {
  for (const std::string& name : options.arguments) {
    if (!FindDevice(root, name)) return name;
  }
  return std::nullopt;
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
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
      devices.push_back(device);
    }
  }
  return devices;
}

std::vector<PlannedTest> Plan(const std::vector<pugi::xml_node>& devices, const Options& options) {
  std::vector<PlannedTest> plan;
  for (pugi::xml_node device : devices) {
    for (pugi::xml_node test : device.children(xml::test)) {
      plan.push_back({device.attribute(xml::name).value(), test.attribute(xml::name).value(),
                      SkipReason(test, options), PackageIdentity(device)});
    }
  }
  return plan;
}

std::string DeviceNames(pugi::xml_node root) {
  std::string names;
  for (pugi::xml_node device : root.children(xml::device)) {
    names += (names.empty() ? "" : ", ") + std::string(device.attribute(xml::name).value());
  }
  return names.empty() ? "none" : names;
}

std::vector<TestOutcome> RunPlan(Component& component, const Options& options,
                                 const std::vector<PlannedTest>& plan, bool& canceled) {
  std::vector<TestOutcome> outcomes;
  RunningTest running(component);
  {
    CancelOnInterrupt interrupt([&](bool first) { running.Cancel(first); },
                                options.cancelTimeoutSeconds);
    for (const PlannedTest& test : plan) {
      std::string text;
      if (!test.skipReason.empty()) {
        outcomes.push_back(SkippedOutcome(test.device, test.test, test.skipReason));
      } else if (!running.Start(test.device, test.test)) {
        outcomes.push_back(SkippedOutcome(test.device, test.test, kAfterCancel));
      } else {
        double seconds = 0;
        text = RunTestHeld(component, test.device, test.test, options.parameters, seconds);
        running.End();
        outcomes.push_back(OutcomeOfRun(test.device, test.test, text, seconds));
        AttributeOutcome(outcomes.back(), test.packageIdentity, options.parameters);
      }
      PrintOutcome(options, outcomes.back(), text);
      std::cout.flush();
    }
    canceled = running.Canceled();
  }
  component.ReleaseHeld();
  return outcomes;
}

void PrintSummary(const std::vector<TestOutcome>& outcomes) {
  Table table;
  table.AddRow({"device", "test", "verdict", "elapsed", "error or reason"});
  for (const TestOutcome& outcome : outcomes) {
    table.AddRow({outcome.device, outcome.test, outcome.verdict,
                  outcome.testTime.empty() ? "-" : outcome.testTime, ProblemText(outcome)});
  }
  const Tally tally = Count(outcomes);
  std::cout << "\nsummary:\n";
  table.Print(std::cout, "  ");
  std::cout << tally.tests << (tally.tests == 1 ? " test: " : " tests: ") << tally.passed
            << " passed, " << tally.failed << " failed, " << tally.canceled << " canceled, "
            << tally.blocked << " blocked, " << tally.skipped << " skipped\n";
}

void ShowError(const Options& options, pugi::xml_node error) {
  if (options.json) return PrintDevicesJson(std::cout, error);
  std::cerr << ErrorLine(error) << '\n';
}

}  // namespace

int RunAll(Component& component, const Options& options) {
  const Reply identification(component.Execute(ElementText(xml::id, {})));
  const pugi::xml_node root = identification.Root();
  if (identification.IsError()) {
    ShowError(options, root);
    return kFailed;
  }
  if (const auto missing = MissingDevice(root, options)) {
    std::cerr << "qvsdiag: no device '" << *missing
              << "' on this machine (devices: " << DeviceNames(root) << ")\n";
    return kFailed;
  }
  const std::vector<PlannedTest> plan = Plan(ChosenDevices(root, options), options);
  if (BurnInRequested(options)) {
    std::vector<PlannedRun> runs;
    for (const PlannedTest& test : plan) {
      runs.push_back({test.device, test.test, test.skipReason, test.packageIdentity});
    }
    return RunBurnIn(component, options, runs);
  }
  bool canceled = false;
  const std::vector<TestOutcome> outcomes = RunPlan(component, options, plan, canceled);
  if (options.json) {
    PrintSummaryJson(std::cout, outcomes);
  } else {
    PrintSummary(outcomes);
  }
  const Tally tally = Count(outcomes);
  bool allPassed = !canceled && tally.failed + tally.canceled + tally.blocked == 0;
  if (options.junitFile && !SaveJUnit(*options.junitFile, outcomes)) allPassed = false;
  return allPassed ? kSuccess : kFailed;
}

}  // namespace qvsdiag
