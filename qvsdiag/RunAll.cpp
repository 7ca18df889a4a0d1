#include "RunAll.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "CancelOnInterrupt.h"
#include "Events.h"
#include "ExitStatus.h"
#include "Json.h"
#include "Outcome.h"
#include "Reply.h"
#include "Table.h"
#include "TestRun.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

struct PlannedTest {
  std::string device;
  std::string test;
  std::string skipReason;  // empty when it runs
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
                      SkipReason(test, options)});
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

// The test in progress, shared with the watcher thread that cancels it. After a cancel no
// further test starts.
class RunningTest {
 public:
  explicit RunningTest(Component& component) : component_(component) {}

  bool Start(const PlannedTest& test) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (canceled_) return false;
    current_ = test;
    return true;
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.reset();
  }

  void Cancel(bool first) {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = true;
    if (current_) SendCancel(component_, current_->device, current_->test, first);
  }

  bool Canceled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceled_;
  }

 private:
  Component& component_;
  std::mutex mutex_;
  std::optional<PlannedTest> current_;
  bool canceled_ = false;
};

void RunPlan(Component& component, const Options& options, const std::vector<PlannedTest>& plan,
             Reports& reports, bool& canceled) {
  RunningTest running(component);
  {
    CancelOnInterrupt interrupt([&](bool first) { running.Cancel(first); },
                                options.cancelTimeoutSeconds);
    for (const PlannedTest& test : plan) {
      std::string text;
      if (!test.skipReason.empty()) {
        reports.Add(SkippedOutcome(test.device, test.test, test.skipReason));
      } else if (!running.Start(test)) {
        reports.Add(SkippedOutcome(test.device, test.test, kAfterCancel));
      } else {
        RunTiming timing;
        text = RunTestHeld(component, test.device, test.test, options.parameters, timing);
        running.End();
        reports.Add(OutcomeOfRun(test.device, test.test, text, timing));
      }
      PrintOutcome(options, reports.Outcomes().back(), text, reports.report());
      std::cout.flush();
    }
    canceled = running.Canceled();
  }
  component.ReleaseHeld();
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
  if (options.json) return PrintErrorJson(std::cout, error);
  std::cerr << ErrorLine(error) << '\n';
}

constexpr const char* kDeviceNotFound = "Device not found";

}  // namespace

int RunAll(Component& component, const Options& options, Reports& reports) {
  const Reply identification(component.Execute(ElementText(xml::id, {})));
  const pugi::xml_node root = identification.Root();
  if (identification.IsError()) {
    ShowError(options, root);
    reports.AddError({root.attribute(xml::key).value(), ErrorLine(root)});
    return reports.Finish(kFailed);
  }
  if (const auto missing = MissingDevice(root, options)) {
    const std::string message =
        "no device '" + *missing + "' on this machine (devices: " + DeviceNames(root) + ")";
    std::cerr << "qvsdiag: " << message << '\n';
    if (options.json) PrintHostErrorJson(std::cout, kDeviceNotFound, *missing, message);
    reports.AddError({kDeviceNotFound, message});
    return reports.Finish(kFailed);
  }
  reports.NoteDevices(root);
  bool canceled = false;
  RunPlan(component, options, Plan(ChosenDevices(root, options), options), reports, canceled);
  if (!options.json && !OcpOnStandardOutput(options)) PrintSummary(reports.Outcomes());
  const Tally tally = Count(reports.Outcomes());
  const bool allPassed = !canceled && tally.failed + tally.canceled + tally.blocked == 0;
  return reports.Finish(allPassed ? kSuccess : kFailed);
}

}  // namespace qvsdiag
