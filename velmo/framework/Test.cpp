/*
 * Runs a test for the host and turns its outcome into a result element. Run admits one run at a
 * time and takes the device lock if the test wants it; RunLocked then does setup, tries with
 * retries, and cleanup, and maps the outcome or exception to passed, failed, blocked or canceled.
 * Each of these sets the state first and then builds the result from the output, state and error
 * object. Separate mutexes guard the run, the state, cancel requests and the prompt, because other
 * threads may cancel or ask questions during a run.
 */
#include "framework/Test.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/ComponentContext.h"
#include "framework/Device.h"
#include "framework/ElapsedTime.h"
#include "framework/InternalError.h"
#include "hostapi/ForcedUnwind.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "persistence/Fields.h"

namespace {

// Serves both as the limit ReadRetries enforces and as the maximum announced to the host. Five
// retries mean at most six tries.
constexpr int kMaxRetries = 5;

// A missing or non-numeric attribute counts as 0.
int AttributeNumber(const XmlObject& command, const char* attribute) {
  return std::atoi(command.GetAttributeValue(attribute, "0").c_str());
}

// Holds the device lock from a successful test-and-set to every way out of the run.
class DeviceLock {
 public:
  // Only adopts a flag that Run has already set. Built after a failed exchange, it would release
  // the lock of another run.
  explicit DeviceLock(std::atomic<bool>* locked) : locked_(locked) {}
  ~DeviceLock() {
    if (locked_) *locked_ = false;
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  std::atomic<bool>* locked_;
};

const char* Flag(bool value) { return value ? "1" : "0"; }

void PersistField(ptstream& stream, direction dir, std::string& text) {
  persist::Text(stream, dir, text);
}
void PersistField(ptstream& stream, direction dir, bool& flag) { persist::Flag(stream, dir, flag); }
void PersistField(ptstream& stream, direction dir, std::atomic<bool>& flag) {
  persist::Flag(stream, dir, flag);
}
void PersistField(ptstream& stream, direction dir, Device*& owner) {
  persist::Reference(stream, dir, owner);
}
// Takes the member types without an overload of their own, so a new field that is not a number
// needs its own overload above.
template <typename Integer>
void PersistField(ptstream& stream, direction dir, Integer& value) {
  persist::Number(stream, dir, value);
}

template <typename T>
void CopyField(T& to, const T& from) {
  to = from;
}
// An atomic cannot be copy-assigned, so its value is loaded and stored; overload resolution
// prefers this version for atomic members.
template <typename T>
void CopyField(std::atomic<T>& to, const std::atomic<T>& from) {
  to = from.load();
}

// The flags of a test's description, in the order of its attributes.
struct DescribedFlag {
  const char* attribute;
  bool Test::*member;
};

// GetXmlString walks this table, so a flag added here appears in the description without further
// code.
const std::vector<DescribedFlag>& DescribedFlags() {
  static const std::vector<DescribedFlag> flags = {
      {xmldef::interactive, &Test::interactive},
      {xmldef::requiresMedia, &Test::requiresMedia},
      {xmldef::requiresEquipment, &Test::requiresEquipment},
      {xmldef::quick, &Test::quick},
      {xmldef::complete, &Test::complete},
      {xmldef::requiresWindow, &Test::requiresWindow},
      {xmldef::localOnly, &Test::localOnly},
      {xmldef::singleThread, &Test::singleThread},
      {xmldef::destructive, &Test::destructive},
      {xmldef::romTest, &Test::romTest},
      {xmldef::fieldtest, &Test::fieldtest}};
  return flags;
}

}  // namespace

// Gives a result built before the first run has set its start, such as one from Block, a defined
// time to measure from.
Test::Test() : startTicks(TickTimer::GetCurrentTimeInTicks()) {}

Test::Test(const std::string& testName, Device* owner)
    : name(testName), device(owner), startTicks(TickTimer::GetCurrentTimeInTicks()) {}

Test::Test(const Test& other) : Persistent(other) { *this = other; }

// Shares the field list with ReadAndWrite, so a new persisted field is copied without a change
// here. A member outside that list has to be copied by hand. Output is emptied, not copied.
Test& Test::operator=(const Test& other) {
  if (this == &other) return *this;
  ForEachPersistedField([&](auto member) { CopyField(this->*member, other.*member); });
  ClearOutput();
  errorObject = other.errorObject;
  parameters = other.parameters;
  superLedTest = other.superLedTest;
  startTicks = other.startTicks;
  return *this;
}

Test::~Test() {
  // A prompt thread still waiting for its answer would go on using this test: it is cancelled
  // (inside the host's callback) and waited for.
  for (const std::unique_ptr<ConcurrentPrompt>& concurrent : concurrentPrompts) {
    concurrent->cancel();
    while (concurrent->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Test::SetState(const char* state) {
  std::lock_guard<TrackedMutex> lock(stateMutex);
  currentState = state;
}

std::string Test::PromptUserText(const std::string& message,
                                 const std::vector<std::string>& options, const std::string& type,
                                 const std::string& width, const std::string& height) {
  // Checked before the state or the prompt is touched, so a refused question leaves both as they
  // were.
  if (!interactive) throw QvsError("Invalid Prompt: test is not interactive", "", "");
  std::string text = message;
  // On the third try "Insert disk" becomes "Insert disk (try #3)", with the word "try" translated.
  if (currentTry > 1) text += strprintf(" (%s #%d)", Translate("try").c_str(), currentTry);
  // One question at a time: a concurrent prompt and the test's own share the prompt object.
  std::lock_guard<TrackedMutex> asking(promptMutex);
  prompt->testName = name;
  prompt->deviceName = device ? device->name : "no device name";
  prompt->testCaption = caption.empty() ? name : caption;
  prompt->deviceCaption = device ? device->caption : "no device caption";
  prompt->superLedTest = superLedTest;
  prompt->recordNum = recordNum;
  prompt->loop = loop;
  SetState(xmldef::waitingForPrompt);
  const std::string answer = prompt->PromptUserText(text, options, type, width, height);
  // Taken only after the answer is in: held during the question, it would stall each SetState and
  // each event that reads the state.
  std::lock_guard<TrackedMutex> lock(stateMutex);
  // A run that ended while a concurrent question was open keeps its final state.
  if (currentState == xmldef::waitingForPrompt) currentState = xmldef::running;
  return answer;
}

// An empty or non-numeric answer counts as 0, the same as a real answer of 0.
int Test::PromptUser(const std::string& message, const std::vector<std::string>& options,
                     const std::string& type, const std::string& width, const std::string& height) {
  return std::atoi(PromptUserText(message, options, type, width, height).c_str());
}

// Empty buttons are dropped and later ones move up: "Yes", "", "No" gives two options, with "No"
// at index 1. The first button is kept even when empty.
int Test::PromptUser(const std::string& message, const std::string& button1,
                     const std::string& button2, const std::string& button3,
                     const std::string& button4) {
  std::vector<std::string> options = {button1};
  for (const std::string* button : {&button2, &button3, &button4}) {
    if (!button->empty()) options.push_back(*button);
  }
  return PromptUser(message, options, "button", "500", "200");
}

// The test keeps ownership, so the caller must not delete the returned prompt. Its address holds
// when the vector grows, because the vector stores only the owning pointers.
ConcurrentPrompt* Test::ConcurrentPromptUser(const std::string& message,
                                             const std::vector<std::string>& options,
                                             const std::string& type, const std::string& width,
                                             const std::string& height) {
  concurrentPrompts.push_back(
      std::make_unique<ConcurrentPrompt>(this, message, options, type, width, height));
  ConcurrentPrompt* started = concurrentPrompts.back().get();
  started->start();
  return started;
}

// Pictures and hotkeys are added only when superLedTest is set, which Run takes from the command.
ConcurrentPrompt* Test::startSuperLEDPrompt() {
  return ConcurrentPromptUser(Translate("Select the device that its LED is blinking"),
                              SuperLEDPrompt::getItems().captions, "button", "500", "200");
}

// A result of 2 gives the translated "CDROM Drive", and 12 gives an empty text. Call this only
// after the thread has ended: until then result is still 0 and would read as the keyboard.
std::string Test::SuperLEDResponseString(const ConcurrentPrompt* finished) const {
  const std::vector<std::string> captions = SuperLEDPrompt::getItems().captions;
  // An answer outside the table names no device.
  if (!finished || finished->result < 0 ||
      static_cast<std::size_t>(finished->result) >= captions.size()) {
    return "";
  }
  return captions[static_cast<std::size_t>(finished->result)];
}

// Takes ownership and destroys the former prompt without locking, so no question may be open. The
// replacement must not be null, since PromptUserText uses it unchecked.
void Test::SwitchPrompt(Prompt* replacement) { prompt.reset(replacement); }

// The order of ForEachPersistedField is the stored format; reordering fields there breaks data
// already written.
void Test::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  ForEachPersistedField([&](auto member) { PersistField(stream, dir, this->*member); });
}

bool Test::IsBlocked() const { return device && device->locked; }

// Refused when no run is open, so a late request cannot cancel the next run. The mutex shared with
// RunWindow keeps the check and the flag together.
bool Test::RequestCancel() {
  std::lock_guard<TrackedMutex> lock(cancelMutex);
  if (runWindows == 0) return false;
  cancelRequested = true;
  return true;
}

Test::RunWindow::RunWindow(Test& test) : test_(test) {
  std::lock_guard<TrackedMutex> lock(test_.cancelMutex);
  // Only the first window clears an old request. If a second run enters while the first is active,
  // the count goes from 1 to 2 and a cancel meant for the first survives.
  if (test_.runWindows++ == 0) test_.cancelRequested = false;
}

Test::RunWindow::~RunWindow() {
  std::lock_guard<TrackedMutex> lock(test_.cancelMutex);
  --test_.runWindows;
}

std::string Test::Run(XmlObject& command) {
  // Opened before the run lock is tried, so a cancel is accepted from the very start of a run.
  const RunWindow window(*this);
  // A second run of the same test while the first runs (from another host thread) would rewrite
  // the state, output and error of the first: it ends blocked and touches none of them.
  const std::unique_lock<TrackedMutex> running(runMutex, std::try_to_lock);
  if (!running.owns_lock()) return BusyResult();
  operationCaption.clear();
  // Anything but "0" turns the mode on; a missing attribute counts as "0".
  superLedTest = command.GetAttributeValue(xmldef::superLedTest, "0") != "0";
  errorObject = XmlObject();
  // Thrown outside RunLocked's handlers, so this one reaches the caller as an exception. RunLocked
  // relies on the check when it uses the device.
  if (!device) throw QvsError("Device not found", "", "");
  // A test that does not lock still gives way to one that holds the device, but several such tests
  // may run on it side by side.
  if (!LocksDevice()) {
    if (IsBlocked()) return Block();
    return RunLocked(command);
  }
  // One test-and-set: of two runs racing for the device exactly one gets it.
  if (device->locked.exchange(true)) return Block();
  DeviceLock lock(&device->locked);
  return RunLocked(command);
}

LETS_FORCED_UNWIND_PASS std::string Test::RunLocked(XmlObject& command) {
  loop = AttributeNumber(command, xmldef::loop);
  recordNum = AttributeNumber(command, xmldef::recordNum);
  Begin();
  try {
    // Inside the try, so a value out of range becomes a failed result.
    ReadRetries(command);
    startTicks = TickTimer::GetCurrentTimeInTicks();
    DoSetup(command);
    cpu = 0;
    dbgprintf("%s\n", command.GetXmlString().c_str());
    SetParameters();
    parameters.Parse(command);
    const bool passed = TryUntilPassedOrExhausted(command);
    DoCleanup(command);
    // Checked after the cleanup, so a canceled test is cleaned up too, and a cancel outweighs a
    // pass.
    if (cancelRequested) return Abort();
    return passed ? Pass() : Fail();
  } catch (const TestBusy& busy) {
    // A busy test ends as blocked with its reason as output, not as failed.
    return Block(busy.what());
  } catch (FrontendError& error) {
    error.CrossReference("frontEnd", "frontEnd");
    SetErrorObject(error);
    return Fail();
  } catch (QvsError& error) {
    error.CrossReference(device->GetClassName(), name);
    SetErrorObject(error);
    return Fail();
  } catch (const char* text) {
    return HandleError(text ? text : "");
  } catch (const std::string& text) {
    return HandleError(text);
  } catch (const std::exception& error) {
    return HandleError(error.what());
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (...) {
    return HandleError("");
  }
}

// Text that does not start with a digit, such as "-1" or an empty one, falls back to 1, while "3x"
// reads as 3.
void Test::ReadRetries(const XmlObject& command) {
  const std::string text = command.GetAttributeValue(xmldef::retries, "1");
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Clamped before narrowing: with a 64-bit long, 4294967297 would otherwise shrink to 1 and
    // pass the range check.
    retries = value > INT_MAX ? INT_MAX : static_cast<int>(value);
  } else {
    retries = 1;
  }
  // Set ahead of the range check, so a ROM test gets exactly one try whatever number the command
  // carries.
  if (romTest) retries = 0;
  if (static_cast<unsigned int>(retries) > kMaxRetries) {
    throw FrontendError(Translate("Parameter outside acceptable range"), "");
  }
}

// With retries at 1 the loop allows two tries. A QvsError counts as a failed try and is rethrown
// only if the last try raised it; any other exception ends the loop at once.
bool Test::TryUntilPassedOrExhausted(XmlObject& command) {
  bool passed = false;
  for (int i = 0; i <= retries && !passed; ++i) {
    currentTry = i + 1;
    command.SetAttribute(xmldef::currentTry, currentTry);
    ClearOutput();
    // Checked before each try, so a cancel stops further retries; a try already under way must
    // notice it by itself.
    if (cancelRequested) break;
    std::optional<QvsError> failure;
    // Cleared so that EndTry cannot take the processor of an earlier try for this one's.
    workProcessor.reset();
    try {
      passed = DoRun(command);
    } catch (const QvsError& error) {
      failure = error;  // kept as a plain QvsError
    } catch (...) {
      // Tests pin the thread; it must not stay pinned because the try ended in a foreign error.
      EndTry();
      throw;
    }
    EndTry();
    if (failure && i == retries) throw QvsError(*failure);
  }
  return passed;
}

void Test::EndTry() {
  // Read before the affinity is widened, because afterwards the thread may move to another
  // processor.
  const int current = dvmGetCurrentCPU();
  dbgprintf("current test running on CPU %d\n", current);
  // A processor named by the test wins: with workProcessor at 3 and the thread on 0, error texts
  // report CPU 3.
  cpu = workProcessor.value_or(current);
  dvmSetTaskAffinity(dvmGetCpuAvailMask());
}

// Runs the test body alone, without locks, state, retries or cleanup; exceptions go straight to
// the caller.
bool Test::DirectDoRun(XmlObject const& command) {
  SetParameters();
  parameters.Parse(command);
  return DoRun(command);
}

void Test::Begin() {
  // The state comes before the progress, because SetProgress sends an update event that carries
  // the state.
  SetState(xmldef::running);
  SetProgress(0, 100);
}

std::string Test::Pass() {
  SetState(xmldef::passed);
  SetProgress(100, 100);
  return GetTestResult().GetXmlString();
}

std::string Test::Fail() {
  SetState(xmldef::failed);
  SetProgress(100, 100);
  XmlObject result(GetTestResult().GetXmlString());
  // A failed result must hold an error: a test that merely returned false gets this general one.
  if (result.FindObjects("error").empty()) {
    result.AddObject(XmlObject(QvsError("Missing Error Description", "", "").GetXml()));
  }
  return result.GetXmlString();
}

std::string Test::Block(const std::string& reason) {
  SetState(xmldef::blocked);
  SetProgress(0, 100);
  // Replaces whatever the test had written, so the reason is the only output.
  ClearOutput();
  output << reason;
  return GetTestResult().GetXmlString();
}

// Leaves the progress where the cancel met it and sends no update event.
std::string Test::Abort() {
  SetState(xmldef::canceled);
  return GetTestResult().GetXmlString();
}

void Test::SetProgress(std::uint32_t done, std::uint32_t total) {
  // Multiplied in 64 bits, since 50,000,000 times 100 no longer fits in 32. One of three gives 33,
  // and a total of zero counts as complete.
  percentComplete =
      total == 0 ? 100 : static_cast<std::uint32_t>(std::uint64_t{done} * 100 / total);
  SendUpdateEvent();
}

void Test::SetOperationCaption(const std::string& text) {
  operationCaption = text;
  SendUpdateEvent();
}

void Test::SendUpdateEvent() {
  if (ComponentContext* component = GetComponentContext()) {
    component->SendEventNotification(CreateEventObject(xmldef::diagUpdate).GetXmlString());
  }
}

XmlObject Test::CreateEventObject(const std::string& elementName) const {
  XmlObject event;
  event.name = elementName;
  if (device) event.SetAttribute(xmldef::device, device->name);
  event.SetAttribute(xmldef::test, name);
  event.SetAttribute(xmldef::percentComplete, percentComplete);
  {
    std::lock_guard<TrackedMutex> lock(stateMutex);
    event.SetAttribute(xmldef::currentState, currentState);
  }
  event.SetAttribute(xmldef::loop, loop.load());
  event.SetAttribute(xmldef::recordNum, recordNum.load());
  event.SetAttribute(xmldef::OperationCaption, operationCaption);
  return event;
}

// Reads only the name, the device and the atomic counters. The state, output and caption belong to
// the run in progress on another thread, so fixed values stand in for them.
std::string Test::BusyResult() const {
  XmlObject result;
  result.name = xmldef::testResult;
  if (device) result.SetAttribute(xmldef::device, device->name);
  result.SetAttribute(xmldef::test, name);
  result.SetAttribute(xmldef::percentComplete, 0);
  result.SetAttribute(xmldef::currentState, xmldef::blocked);
  result.SetAttribute(xmldef::loop, loop.load());
  result.SetAttribute(xmldef::recordNum, recordNum.load());
  result.SetAttribute(xmldef::OperationCaption, "");
  result.AddObject(XmlObject()).name = xmldef::output;
  result.SetAttribute(xmldef::testTime, GetElapsedTimeString(0));
  return result.GetXmlString();
}

XmlObject Test::GetTestResult() {
  XmlObject result = CreateEventObject(xmldef::testResult);
  XmlObject& text = result.AddObject(XmlObject());
  text.name = xmldef::output;
  text.content = output.str();
  // Output is handed out once: a second call would return an empty text.
  ClearOutput();
  result.SetAttribute(xmldef::testTime, ElapsedTimeText(startTicks));
  // Run resets the error object, so an error appears only if this run has stored one.
  if (errorObject.name == xmldef::error) result.AddObject(errorObject);
  return result;
}

void Test::ClearOutput() {
  // Truncated, not only rewound: text of an earlier try must never reappear in a later result.
  output.str(std::string());
  // Emptying the text leaves the stream's error flags as they were, and a set flag would make
  // later writes do nothing.
  output.clear();
}

// Description "SCSI disk", content "Timeout" and cpu 2 give "SCSI disk, Timeout, Ran on CPU 2";
// empty parts are left out with their commas.
void Test::SetErrorObject(const QvsError& error) {
  errorObject = XmlObject(error.GetXml());
  std::string text;
  if (device && !device->description.empty()) text += device->description + ", ";
  if (!errorObject.content.empty()) text += errorObject.content + ", ";
  errorObject.content = text + Translate("Ran on CPU ") + strprintf("%d", cpu);
}

// Gives foreign exceptions the form of an internal error: device "sda", test "Read" and message
// "boom" become the detail "sda, Read, boom".
std::string Test::HandleError(const std::string& message) {
  std::string detail = device ? device->name + ", " : std::string();
  detail += name + ", " + message;
  SetErrorObject(InternalError(detail));
  return Fail();
}

// Only announces the limits to the host; for retries, ReadRetries does the checking.
XmlObject Test::IntegerParameterElement(const char* parameterName,
                                        const std::string& parameterCaption,
                                        const std::string& parameterDescription, int min, int max,
                                        const std::string& defaultValue) {
  XmlObject parameter;
  parameter.name = xmldef::parameter;
  parameter.SetAttribute(xmldef::name, parameterName);
  parameter.SetAttribute(xmldef::caption, parameterCaption);
  parameter.SetAttribute(xmldef::description, parameterDescription);
  parameter.SetAttribute(xmldef::type, xmldef::int_x);
  parameter.SetAttribute(xmldef::min, min);
  parameter.SetAttribute(xmldef::max, max);
  parameter.SetAttribute(xmldef::defaultValue, defaultValue);
  return parameter;
}

// Describes the test, not a run. The flags appear as 0 or 1, while the attributes after them
// appear only when set.
std::string Test::GetXmlString() const {
  XmlObject element;
  element.name = xmldef::test;
  element.SetAttribute(xmldef::name, name);
  element.SetAttribute(xmldef::caption, caption);
  element.SetAttribute(xmldef::description, description);
  for (const DescribedFlag& flag : DescribedFlags()) {
    element.SetAttribute(flag.attribute, Flag(this->*flag.member));
  }
  if (runMeNow) element.SetAttribute(xmldef::runMeNow, "1");
  if (disableUITime > 0) element.SetAttribute(xmldef::disableUITime, disableUITime);
  if (!unavailableReason.empty()) element.SetAttribute(xmldef::unavailable, unavailableReason);
  // A ROM test offers no retries, matching ReadRetries, which forces them to 0.
  if (!romTest) {
    element.AddObject(IntegerParameterElement(xmldef::retries, Translate("Retries"),
                                              Translate("Number of retries if test fails"), 0,
                                              kMaxRetries, "1"));
  }
  element.AddObject(parameters.ToXml());
  return element.GetXmlString();
}
