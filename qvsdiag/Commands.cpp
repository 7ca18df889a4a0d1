/*
 * Carries out one command line: turns the options into XML commands for the component, shows the
 * replies and returns an exit status. RunCommand lets the host check go its own way; the other
 * commands pass through RunComponentCommand, which checks the report paths, takes the state lock,
 * loads the component and hands over to Dispatch. The handlers wrap each reply text in a Reply,
 * print it as raw XML, JSON or plain text, and close with Reports::Finish. A request for something
 * the component lacks travels as RequestError, is written into the reports on its way out and is
 * then thrown on.
 */
#include "Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "BurnIn.h"
#include "CancelOnInterrupt.h"
#include "Component.h"
#include "ComponentError.h"
#include "Events.h"
#include "ExitStatus.h"
#include "Help.h"
#include "HostCheck.h"
#include "Json.h"
#include "Outcome.h"
#include "Paths.h"
#include "Readiness.h"
#include "Reply.h"
#include "Report.h"
#include "Reports.h"
#include "Request.h"
#include "RunAll.h"
#include "StateLock.h"
#include "TestRun.h"
#include "Text.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

namespace fs = std::filesystem;

// The same element later ends the component as well. Without a state file the filename attribute
// is left out entirely, and Component::SaveState relies on that absence to know that there is
// nothing to save.
std::string InitializationElement(const std::optional<std::string>& stateFile, bool debug) {
  Attributes attributes;
  if (stateFile) attributes.emplace_back(xml::persistentFilename, *stateFile);
  attributes.emplace_back(xml::debugEnabled, debug ? "1" : "0");
  attributes.emplace_back(xml::component, kComponentName);
  return ElementText(kComponentName, attributes);
}

// Events and texts are configured before the caller builds a Component from the result, so both
// are in place by the time OnComponentEvent can be called.
ComponentSetup Setup(const Options& options, const std::optional<std::string>& stateFile) {
  ConfigureEvents(options.verbose, options.quiet);
  InitializeTexts(LocaleDirectory(options));
  return {ComponentLibraryPath(options), InitializationElement(stateFile, options.debug),
          LocaleDirectory(options), OnComponentEvent};
}

// Prints the reply raw with --xml, else as `print` shows it; an error reply goes to stderr.
template <typename Print>
void Show(const Options& options, const std::string& text, const Reply& reply, Print print) {
  // Tested before the error case, so with --xml an error reply too goes unchanged to standard
  // output.
  if (options.xml) {
    std::cout << text << '\n';
  } else if (reply.IsError()) {
    std::cerr << ErrorLine(reply.Root()) << '\n';
  } else {
    print(std::cout, reply.Root());
  }
}

// Serves both id and catalog, whose commands differ only in the element name. The exit status
// depends on the reply alone, whichever output form is chosen.
int ListDevices(Component& component, const Options& options, Reports& reports,
                const char* command) {
  const std::string text = component.Execute(ElementText(command, {}));
  const Reply reply(text);
  if (options.json) {
    // Making a string of `command` compares its text; comparing two plain pointers would compare
    // addresses.
    const bool catalog = std::string(command) == xml::catalog;
    PrintDevicesJson(std::cout, reply.Root(), catalog ? "catalogEntry" : "device");
  } else {
    Show(options, text, reply, PrintDevices);
  }
  return reports.Finish(reply.IsError() ? kFailed : kSuccess);
}

// Separates a test that did not pass from a component that answered nonsense: a missing state
// attribute reads as an empty string in pugixml, matches no known state and so gives
// kComponentFailure.
int RunStatus(const Reply& reply) {
  if (reply.IsError()) return kFailed;
  const std::string state = reply.Root().attribute(xml::currentState).value();
  if (state == xml::passed) return kSuccess;
  if (state == xml::failed || state == xml::canceled || state == xml::blocked) return kFailed;
  std::cerr << "qvsdiag: the run ended in an unknown state '" << state << "'\n";
  return kComponentFailure;
}

// The catalogue's description of `test`; null when the component describes no test of that name
// (RequestError) or gives no catalogue at all, when nothing can be checked before the run.
pugi::xml_node DescribedTest(const Reply& catalogue, const std::string& test) {
  if (catalogue.IsError()) return {};
  std::vector<std::string> names;
  for (pugi::xml_node device : catalogue.Root().children(xml::device)) {
    // The first device that lists the test settles it, whichever device the run names; whether
    // that device has the test is left to KnowDevice. The names gathered below serve only the
    // error message.
    if (const pugi::xml_node described = NamedChild(device, xml::test, test)) return described;
    for (const std::string& name : ChildNames(device, xml::test)) names.push_back(name);
  }
  if (names.empty()) return {};
  ThrowUnknownTest(test, "in the catalogue", names);
}

// The identification's element of `device`; RequestError when the machine has no such device.
pugi::xml_node IdentifiedDevice(const Reply& identification, const std::string& device) {
  if (identification.IsError()) {
    const pugi::xml_node error = identification.Root();
    // Key and detail of the component's error are carried over, so that ReportRequestError can put
    // them in the JSON record.
    throw RequestError(error.attribute(xml::key).value(), error.attribute(xml::detail).value(),
                       "the machine could not be identified: " + ErrorLine(error), kFailed);
  }
  const pugi::xml_node found = NamedChild(identification.Root(), xml::device, device);
  if (!found) ThrowUnknownDevice(device, ChildNames(identification.Root(), xml::device));
  return found;
}

// A component without a state file knows no device: it is asked whether it knows this one (a
// cancel outside a run is forgotten and changes nothing), and identifies the machine when not, as
// run-all does.
void KnowDevice(Component& component, const std::string& device, const std::string& test) {
  const Reply probe(
      component.Execute(ElementText(xml::cancelTest, {{xml::device, device}, {xml::test, test}})));
  if (!NamesUnknownDevice(probe.Root())) {
    // The device is known here. Only an unknown test stops the run; any other error of the probe
    // is let pass and the run goes ahead.
    if (probe.IsError() &&
        std::string(probe.Root().attribute(xml::key).value()) == "Test not found") {
      ThrowUnknownTest(test, "on " + device, {});
    }
    return;
  }
  const Reply identification(component.Execute(ElementText(xml::id, {})));
  // pugixml nodes are handles into their document, so `identification` has to stay a named local
  // for as long as `found` is used.
  const pugi::xml_node found = IdentifiedDevice(identification, device);
  if (!NamedChild(found, xml::test, test)) {
    ThrowUnknownTest(test, "on " + device, ChildNames(found, xml::test));
  }
}

// Parameters are checked against the catalogue before the device is looked up. When the catalogue
// describes nothing, the parameters go unchecked but device and test are still verified.
void CheckRun(Component& component, const Options& options) {
  const std::string& device = options.arguments[0];
  const std::string& test = options.arguments[1];
  const Reply catalogue(component.Execute(ElementText(xml::catalog, {})));
  if (const pugi::xml_node described = DescribedTest(catalogue, test)) {
    CheckParameters({described}, options.parameters);
  }
  KnowDevice(component, device, test);
}

// Checks the request, runs the test with the interrupt watcher beside it, then derives the
// outcome, the reports and the status from the copied reply text. Burn-in branches off after the
// check, so its names and parameters have been checked too.
int RunTest(Component& component, const Options& options, Reports& reports, Durations& durations) {
  CheckRun(component, options);
  const std::string& device = options.arguments[0];
  const std::string& test = options.arguments[1];
  if (BurnInRequested(options)) {
    return RunBurnIn(component, options, {{device, test, "", PackageIdentityOfDevice(device)}},
                     reports, durations);
  }
  std::string text;
  RunTiming timing;
  {
    // The watcher lives only for this block. Its destructor joins the thread, so no cancel can
    // still be executing when the held replies are released below; widening the block would break
    // that.
    CancelOnInterrupt interrupt([&](bool first) { SendCancel(component, device, test, first); },
                                options.cancelTimeoutSeconds);
    text = RunTestHeld(component, device, test, options.parameters, timing, "",
                       durations.Expected(device, test));
  }
  component.ReleaseHeld();
  const Reply reply(text);
  TestOutcome outcome = OutcomeOfRun(device, test, text, timing);
  // A run cut short by a cancel would leave too small a time for Expected to give the next run.
  if (outcome.verdict == xml::passed || outcome.verdict == xml::failed) {
    durations.Record(device, test, timing.seconds);
  }
  AddUnreachableHint(outcome);
  // Only a failure's attribution shows the identity: the firmware's tables are read for it alone.
  AttributeOutcome(outcome,
                   outcome.verdict == xml::failed ? PackageIdentityOfDevice(device) : std::string(),
                   options.parameters);
  reports.Add(outcome);
  if (options.json) {
    PrintOutcomeJson(std::cout, outcome, PackageOfOutcome(reports.report(), outcome));
  } else if (!OcpOnStandardOutput(options)) {
    // When the OCP output goes to standard output nothing else is printed here, which keeps the
    // two from mixing in one stream.
    Show(options, text, reply, [&outcome](std::ostream& out, pugi::xml_node result) {
      // Result and hint are collected first, so that WriteForTerminal gets them as one text.
      std::ostringstream shown;
      PrintTestResult(shown, result);
      PrintHint(shown, outcome);
      WriteForTerminal(out, shown.str());
    });
  }
  // The status comes from the reply itself; hints and attribution added to the outcome do not
  // alter it.
  return reports.Finish(RunStatus(reply));
}

// Sends the command, and if the device is unknown identifies the machine and sends it once more. A
// device that identification does not list either ends in IdentifiedDevice's exception, before the
// second attempt.
int Diagnose(Component& component, const Options& options, Reports& reports) {
  const std::string& device = options.arguments[0];
  const std::string command =
      ElementText("runDiagnosis", {{xml::device, device}, {xml::component, kComponentName}});
  std::string text = component.Execute(command);
  if (NamesUnknownDevice(Reply(text).Root())) {
    // As for run: a component without a state file learns its devices by identifying.
    IdentifiedDevice(Reply(component.Execute(ElementText(xml::id, {}))), device);
    text = component.Execute(command);
  }
  const Reply reply(text);
  if (options.json) {
    PrintDiagnosisJson(std::cout, device, reply.Root());
  } else {
    Show(options, text, reply, PrintDiagnosisResult);
  }
  // Anything but a passed state counts as failed, a missing or unknown state included; RunStatus
  // is finer and reports those as a component failure.
  const bool passed = !reply.IsError() &&
                      std::string(reply.Root().attribute(xml::currentState).value()) == xml::passed;
  return reports.Finish(passed ? kSuccess : kFailed);
}

// The argument goes to the component exactly as typed, and no report is written. An empty reply
// prints nothing, not even a blank line.
int Send(Component& component, const Options& options) {
  const std::string text = component.Execute(options.arguments[0]);
  if (!text.empty()) std::cout << text << '\n';
  return IsErrorReply(text) ? kFailed : kSuccess;
}

int Dispatch(Component& component, const Options& options, Reports& reports, Durations& durations) {
  switch (options.command) {
    case Command::kId:
      return ListDevices(component, options, reports, xml::id);
    case Command::kCatalog:
      return ListDevices(component, options, reports, xml::catalog);
    case Command::kRun:
      return RunTest(component, options, reports, durations);
    case Command::kRunAll:
      return RunAll(component, options, reports, durations);
    case Command::kDiagnose:
      return Diagnose(component, options, reports);
    // Send and host check are dealt with before Dispatch is reached, so here they count as no
    // component command, like help.
    case Command::kSend:
    case Command::kHostCheck:
    case Command::kHelp:
    case Command::kNone:
      break;
  }
  throw UsageError("no component command given");
}

// A request for something the component does not have still leaves the reports that were asked
// for: the JSON error record, and report files in which the test did not run.
void ReportRequestError(const Options& options, const RequestError& error, Reports& reports) {
  if (options.json) PrintHostErrorJson(std::cout, error.Key(), error.Detail(), error.what());
  reports.AddError({error.Key(), error.what()});
  // Only run has both a device and a test in its arguments, which a skipped outcome needs;
  // diagnose has just the device.
  if (options.command == Command::kRun) {
    reports.Add(SkippedOutcome(options.arguments[0], options.arguments[1], error.what()));
  }
  // The returned status is not needed, since the caller throws the error on and the error carries
  // it.
  reports.Finish(error.Status());
}

// A report that cannot be written is found out before a test runs for minutes in vain.
void CheckReportPath(const char* what, const std::string& path) {
  struct stat status {};
  const bool exists = stat(path.c_str(), &status) == 0;
  // A file that does not exist yet needs a writable folder instead: for "out/run.xml" that is
  // "out", and for "run.xml" the parent is empty and becomes ".".
  std::string directory = fs::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  const char* problem = nullptr;
  // Tested first because a writable folder would pass the access check.
  if (exists && S_ISDIR(status.st_mode)) {
    problem = "it is a folder";
  } else if (exists ? access(path.c_str(), W_OK) != 0 : access(directory.c_str(), W_OK) != 0) {
    // errno still holds the reason of whichever access call just failed, so no other call may come
    // in between.
    problem = std::strerror(errno);
  }
  if (!problem) return;
  throw RequestError("Report not writable", path,
                     std::string("the ") + what + " '" + path + "' cannot be written: " + problem);
}

void CheckReportPaths(const Options& options) {
  if (options.junitFile) CheckReportPath("JUnit report", *options.junitFile);
  if (options.ocpFile && !OcpOnStandardOutput(options)) {
    CheckReportPath("OCP output", *options.ocpFile);
  }
  if (options.metricsFile) CheckReportPath("metrics file", *options.metricsFile);
}

// The order of the locals matters, as they are destroyed in reverse: the reports go first, then
// the component, whose destructor saves the state, and the lock last. The paths are checked before
// any of this, so a bad one costs no wait for the lock.
int RunComponentCommand(const Options& options) {
  const WallClock::time_point start = WallClock::now();
  CheckReportPaths(options);
  const std::optional<std::string> stateFile = StateFile(options);
  // Held from before the state is read until after it is saved.
  std::optional<StateLock> lock;
  if (stateFile) lock.emplace(*stateFile, options.waitLockSeconds);
  // The times lie beside the state: "diag.xml" gives "diag.xml.times".
  Durations durations(stateFile ? std::optional<std::string>(*stateFile + ".times") : std::nullopt);
  Component component(Setup(options, stateFile));
  // Lets an answer to a prompt cancel the running test. `true` marks it as a first cancel, as the
  // watcher does with the first of its calls.
  ConfigurePrompts(options.answer,
                   [&component](const std::string& device, const std::string& test) {
                     SendCancel(component, device, test, true);
                   });
  // Leaves before Reports exists, which is why send produces no report.
  if (options.command == Command::kSend) return Send(component, options);
  Reports reports(options, component, start);
  try {
    return Dispatch(component, options, reports, durations);
  } catch (const RequestError& error) {
    // Done here while the reports and the component still exist; the error then goes on unchanged.
    ReportRequestError(options, error, reports);
    throw;
  }
}

}  // namespace

// The host check needs neither component, state nor lock, so it leaves before any of them is
// touched.
int RunCommand(const Options& options) {
  if (options.command == Command::kHostCheck) return HostCheck(options, std::cout);
  return RunComponentCommand(options);
}

// Succeeds even without a usable component: a ComponentError is mentioned only with --verbose, and
// qvsdiag's own version stands in.
int PrintVersion(const Options& options) {
  std::string version = kProgramVersion;
  try {
    // No state: asking for the version must not change it.
    Component component(Setup(options, std::nullopt));
    const Reply reply(component.Execute(ElementText(xml::getDiagVersion, {})));
    const std::string reported = reply.Root().text().get();
    // The element name is tested as well as the text, so that a reply of another kind is not
    // printed as a version.
    if (std::string(reply.Root().name()) == xml::diagVersion && !reported.empty()) {
      version = reported;
    }
  } catch (const ComponentError& error) {
    if (options.verbose) ShowMessage(std::string("qvsdiag: ") + error.what());
  }
  std::cout << "qvsdiag " << version << '\n';
  return kSuccess;
}

}  // namespace qvsdiag
