#include "Commands.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "BurnIn.h"
#include "CancelOnInterrupt.h"
#include "Component.h"
#include "ComponentError.h"
#include "Events.h"
#include "ExitStatus.h"
#include "HostCheck.h"
#include "JUnit.h"
#include "Json.h"
#include "Outcome.h"
#include "Paths.h"
#include "Reply.h"
#include "Report.h"
#include "RunAll.h"
#include "TestRun.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

std::string InitializationElement(const std::optional<std::string>& stateFile, bool debug) {
  Attributes attributes;
  if (stateFile) attributes.emplace_back(xml::persistentFilename, *stateFile);
  attributes.emplace_back(xml::debugEnabled, debug ? "1" : "0");
  attributes.emplace_back(xml::component, kComponentName);
  return ElementText(kComponentName, attributes);
}

ComponentSetup Setup(const Options& options, const std::optional<std::string>& stateFile) {
  ConfigureEvents(options.verbose);
  return {ComponentLibraryPath(options), InitializationElement(stateFile, options.debug),
          LocaleDirectory(options), OnComponentEvent};
}

// Prints the reply raw with --xml, else as `print` shows it; an error reply goes to stderr.
template <typename Print>
void Show(const Options& options, const std::string& text, const Reply& reply, Print print) {
  if (options.xml) {
    std::cout << text << '\n';
  } else if (reply.IsError()) {
    std::cerr << ErrorLine(reply.Root()) << '\n';
  } else {
    print(std::cout, reply.Root());
  }
}

int ListDevices(Component& component, const Options& options, const char* command) {
  const std::string text = component.Execute(ElementText(command, {}));
  const Reply reply(text);
  if (options.json) {
    PrintDevicesJson(std::cout, reply.Root());
  } else {
    Show(options, text, reply, PrintDevices);
  }
  return reply.IsError() ? kFailed : kSuccess;
}

int RunStatus(const Reply& reply) {
  if (reply.IsError()) return kFailed;
  const std::string state = reply.Root().attribute(xml::currentState).value();
  if (state == xml::passed) return kSuccess;
  if (state == xml::failed || state == xml::canceled || state == xml::blocked) return kFailed;
  std::cerr << "qvsdiag: the run ended in an unknown state '" << state << "'\n";
  return kComponentFailure;
}

int RunTest(Component& component, const Options& options) {
  const std::string& device = options.arguments[0];
  const std::string& test = options.arguments[1];
  if (BurnInRequested(options)) return RunBurnIn(component, options, {{device, test, "", ""}});
  std::string text;
  double seconds = 0;
  {
    CancelOnInterrupt interrupt([&](bool first) { SendCancel(component, device, test, first); },
                                options.cancelTimeoutSeconds);
    text = RunTestHeld(component, device, test, options.parameters, seconds);
  }
  component.ReleaseHeld();
  const Reply reply(text);
  TestOutcome outcome = OutcomeOfReply(device, test, reply.Root(), seconds);
  AttributeOutcome(outcome, "", options.parameters);
  if (options.json) {
    PrintOutcomeJson(std::cout, outcome);
  } else {
    Show(options, text, reply, PrintTestResult);
  }
  int status = RunStatus(reply);
  if (options.junitFile && !SaveJUnit(*options.junitFile, {outcome})) {
    status = std::max(status, static_cast<int>(kFailed));
  }
  return status;
}

int Diagnose(Component& component, const Options& options) {
  const std::string text = component.Execute(ElementText(
      "runDiagnosis", {{xml::device, options.arguments[0]}, {xml::component, kComponentName}}));
  const Reply reply(text);
  Show(options, text, reply, PrintDiagnosisResult);
  if (reply.IsError()) return kFailed;
  return std::string(reply.Root().attribute(xml::currentState).value()) == xml::passed ? kSuccess
                                                                                       : kFailed;
}

int Send(Component& component, const Options& options) {
  const std::string text = component.Execute(options.arguments[0]);
  if (!text.empty()) std::cout << text << '\n';
  return IsErrorReply(text) ? kFailed : kSuccess;
}

int RunComponentCommand(const Options& options) {
  Component component(Setup(options, StateFile(options)));
  ConfigurePrompts(options.answer,
                   [&component](const std::string& device, const std::string& test) {
                     SendCancel(component, device, test, true);
                   });
  switch (options.command) {
    case Command::kId:
      return ListDevices(component, options, xml::id);
    case Command::kCatalog:
      return ListDevices(component, options, xml::catalog);
    case Command::kRun:
      return RunTest(component, options);
    case Command::kSend:
      return Send(component, options);
    case Command::kRunAll:
      return RunAll(component, options);
    case Command::kDiagnose:
      return Diagnose(component, options);
    case Command::kHostCheck:
    case Command::kNone:
      break;
  }
  throw UsageError("no component command given");
}

}  // namespace

int RunCommand(const Options& options) {
  if (options.command == Command::kHostCheck) return HostCheck(options, std::cout);
  return RunComponentCommand(options);
}

int PrintVersion(const Options& options) {
  std::string version = kProgramVersion;
  try {
    // No state: asking for the version must not change it.
    Component component(Setup(options, std::nullopt));
    const Reply reply(component.Execute(ElementText(xml::getDiagVersion, {})));
    const std::string reported = reply.Root().text().get();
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
