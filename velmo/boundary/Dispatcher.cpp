// The command dispatcher: one XML command in, one reply text out.
#include "boundary/Exports.h"
#include "boundary/TestComponent.h"
#include "framework/Test.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"

namespace {

// Sets buildingCatalog for as long as the catalogue is being built, however that ends.
class CatalogScope {
 public:
  explicit CatalogScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~CatalogScope() { flag_ = false; }
  CatalogScope(const CatalogScope&) = delete;
  CatalogScope& operator=(const CatalogScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

// One row of the dispatch table: the element name to match, the member function that answers it,
// and the access to the device set that ExecuteXMLCommand takes before calling that function. A
// handler that starts touching devices needs its row's access changed with it.
struct TestComponent::Command {
  const char* name;
  std::string (TestComponent::*run)(XmlObject& command);
  DeviceSetGuard::Access access;
};

// Compared in this order; the first match wins. Built when the library is loaded, before any
// command can arrive.
const TestComponent::Command TestComponent::commands[] = {
    {xmldef::catalog, &TestComponent::CatalogCommand, DeviceSetGuard::Access::kCatalog},
    {xmldef::id, &TestComponent::IdCommand, DeviceSetGuard::Access::kReplace},
    {xmldef::runTest, &TestComponent::RunTestCommand, DeviceSetGuard::Access::kRun},
    {xmldef::cancelTest, &TestComponent::CancelTestCommand, DeviceSetGuard::Access::kCancel},
    {"runDiagnosis", &TestComponent::RunDiagnosisCommand, DeviceSetGuard::Access::kRun},
    {"deviceAction", &TestComponent::DeviceActionCommand, DeviceSetGuard::Access::kUse},
    {"getDiagVersion", &TestComponent::DiagVersionCommand, DeviceSetGuard::Access::kNone},
    {"diagRunBegin", &TestComponent::DiagRunBeginCommand, DeviceSetGuard::Access::kUse},
    {"diagRunEnd", &TestComponent::DiagRunEndCommand, DeviceSetGuard::Access::kUse},
};

// Scans the table from the top, ignoring case. The result points into the static table, so it is
// never freed; nullptr means that no name matched.
const TestComponent::Command* TestComponent::FindCommand(const std::string& elementName) {
  for (const Command& command : commands) {
    if (compare_nocase(elementName, command.name, kCompareWholeText) == 0) return &command;
  }
  return nullptr;
}

// Parsing happens before the try, so whatever it raises goes to the caller. From there on a
// QvsError becomes an error reply, while other exceptions still pass through.
std::string TestComponent::ExecuteXMLCommand(const std::string& commandText) {
  XmlObject command(commandText);
  const std::string callerComponent = command.GetAttributeValue(xmldef::component, "");
  try {
    // Events held back while no callback was registered go out first, ahead of any that this
    // command raises.
    SendHeldEventLogs();
    const Command* found = FindCommand(command.name);
    if (!found) throw QvsError("Invalid Command", command.name, "");
    std::string reply;
    {
      // The access ends with this block, before the failure file is written. When the handler
      // raises, unwinding releases it before the catch runs, so ErrorReply calls the host without
      // holding the device set.
      const DeviceSetGuard::Scope access(deviceSetGuard, found->access, command.name);
      reply = (this->*found->run)(command);
    }
    // RunTest answers a QvsError with a failed reply instead of letting it out, so the catch below
    // does not see it and the reply text is searched instead.
    if (found->run == &TestComponent::RunTestCommand && reply.find("failed") != std::string::npos) {
      CreateTestComponentFailureLogFile(callerComponent);
    }
    return reply;
  } catch (const QvsError& error) {
    return ErrorReply(error, callerComponent);
  }
}

// Reads the error's own XML back to build the event text: code "E1", key "K" and content "text"
// give "E1 - K;text". The reply is that same element.
std::string TestComponent::ErrorReply(const QvsError& error, const std::string& callerComponent) {
  const XmlObject element(error.GetXml());
  WriteEventLog(Translate("Error"), element.GetAttributeValue(xmldef::errorCode, "") + " - " +
                                        element.GetAttributeValue(xmldef::key, "") + ";" +
                                        element.content);
  CreateTestComponentFailureLogFile(callerComponent);
  return element.GetXmlString();
}

std::string TestComponent::CatalogCommand(XmlObject&) {
  // Raised before the event is sent, so the flag is already up while the host's callback runs. The
  // catalogue access admits one builder at a time, so lowering it cannot cut short another build.
  CatalogScope scope(buildingCatalog);
  WriteEventLog(Translate("Building Catalog"), "");
  return Catalog();
}

// Runs with the device set held exclusively, the event included: a command sent from another
// thread during that callback is refused rather than kept waiting.
std::string TestComponent::IdCommand(XmlObject&) {
  WriteEventLog(Translate("Device Discovery Started"), "");
  return ID();
}

std::string TestComponent::RunTestCommand(XmlObject& command) { return RunTest(command); }

std::string TestComponent::CancelTestCommand(XmlObject& command) { return CancelTest(command); }

std::string TestComponent::RunDiagnosisCommand(XmlObject& command) { return RunDiagnosis(command); }

// The reply is empty whether or not the device exists.
std::string TestComponent::DeviceActionCommand(XmlObject& command) {
  DeviceAction(command);
  return "";
}

// Needs no access to the set, so it is answered even while devices are being replaced.
std::string TestComponent::DiagVersionCommand(XmlObject&) { return kDiagVersionElement; }

std::string TestComponent::DiagRunBeginCommand(XmlObject& command) {
  // Only the first match is used; without a diagRun element nothing is done and the reply is still
  // empty.
  if (const XmlObject* run = command.FindFirstMatch("diagRun", "")) DiagRunBegin(*run);
  return "";
}

std::string TestComponent::DiagRunEndCommand(XmlObject& command) {
  if (const XmlObject* run = command.FindFirstMatch("diagRun", "")) DiagRunEnd(*run);
  return "";
}
