/*
 * Owns the devices, finds them by name for each command, passes the work on to them and shapes the
 * replies. Commands arrive through the dispatcher, which already holds the access to the device
 * set that they need; CancelRunningTests comes from outside a command and takes its own. Events
 * leave through SendEventNotification, whose count of callbacks under way tells the guard when
 * waiting could last for ever. Events raised before a callback exists can be held, and go out at
 * the start of a later command.
 */
#include "boundary/TestComponent.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/Test.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/xmldef.h"
#include "persistence/Fields.h"
#include "runtime/FileUtil.h"

// Empty until GetDiagsWriteDirectory has settled it; shared by all components in the process.
std::string TestComponent::diagsWriteDirectory;

namespace {

// A reply element with `attributes` in their order, then the failed state and the error's element.
std::string FailedReply(const char* elementName,
                        std::initializer_list<std::pair<const char*, std::string>> attributes,
                        const QvsError& error) {
  // The error becomes a child element, so the host finds both the failed state and its cause in
  // one reply.
  XmlObject reply;
  reply.name = elementName;
  for (const auto& [name, value] : attributes) reply.SetAttribute(name, value);
  reply.SetAttribute(xmldef::currentState, xmldef::failed);
  reply.AddObject(XmlObject(error.GetXml()));
  return reply.GetXmlString();
}

// Counts one callback under way for as long as it lives, however the callback ends.
class CallbackCount {
 public:
  explicit CallbackCount(std::atomic<int>& count) : count_(count) { ++count_; }
  ~CallbackCount() { --count_; }
  CallbackCount(const CallbackCount&) = delete;
  CallbackCount& operator=(const CallbackCount&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

// Atomics cannot be copied, hence the loads. The guard, the callback count and the held logs are
// not taken over: they belong to the commands of one object.
TestComponent::TestComponent(const TestComponent& other)
    : Persistent(other),
      ComponentContext(other),
      buildingCatalog(other.buildingCatalog.load()),
      eventCallback(other.eventCallback.load()),
      componentName(other.componentName) {
  CopyDevicesFrom(other);
}

TestComponent& TestComponent::operator=(const TestComponent& other) {
  // Without this check, PurgeDevices would delete the very devices that are about to be copied.
  if (this == &other) return *this;
  PurgeDevices();
  buildingCatalog = other.buildingCatalog.load();
  eventCallback = other.eventCallback.load();
  componentName = other.componentName;
  CopyDevicesFrom(other);
  return *this;
}

void TestComponent::CopyDevicesFrom(const TestComponent& other) {
  for (const Device* device : other.devices) {
    std::unique_ptr<Device> copy(static_cast<Device*>(device->CreateCopy()));
    // The set owns a copy only once it is inserted. If the name is taken, or the insertion raises,
    // the unique_ptr still holds the copy and deletes it.
    if (devices.insert(copy.get()).second) copy.release();
  }
}

TestComponent::~TestComponent() { PurgeDevices(); }

// One function for both directions, so that what is written can be read back. Reading adds to the
// devices already present; null entries are skipped, and a device that the set turns down is
// deleted, as nothing else owns it.
void TestComponent::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  std::vector<Device*> list(devices.begin(), devices.end());
  if (dir == reading) {
    // Leaves just newly read devices in the list. Otherwise the cleanup below would delete devices
    // that the set still owns.
    list.clear();
    try {
      persist::OwnedList<Device, SearchDevice>(stream, dir, list, "Device");
    } catch (...) {
      // Frees what was read before the failure, none of which has reached the set yet.
      Device::FreeList(list);
      throw;
    }
    // A device whose name is already taken is not added.
    for (Device* device : list) {
      if (device && !devices.insert(device).second) delete device;
    }
  } else {
    persist::OwnedList(stream, dir, list, "Device");
  }
  // The name follows the devices in the file; moving it would make existing state files
  // unreadable.
  persist::Text(stream, dir, componentName);
}

// The set is ordered by the devices pointed to, so the lookup needs a probe object carrying the
// name. The result stays owned by the set and is valid until the devices are purged; nullptr when
// there is no such device.
Device* TestComponent::FindDevice(const std::string& deviceName) const {
  SearchDevice probe(deviceName);
  auto it = devices.find(&probe);
  return it == devices.end() ? nullptr : *it;
}

void TestComponent::PurgeDevices() {
  // Until the clear, the set holds dangling pointers, so nothing may search it in between: a
  // lookup would read deleted devices.
  for (Device* device : devices) delete device;
  devices.clear();
}

// Calls the host on the current thread and returns its answer, empty when the host returns null.
// Raises a QvsError when no callback is registered.
std::string TestComponent::SendEventNotification(const std::string& xml) {
  // Read once, so that the pointer checked is the one called even if SetCallback changes it
  // meanwhile.
  EventCallback callback = eventCallback;
  if (!callback) throw QvsError("Event callback not registered!", "", "");
  std::unique_ptr<char[]> reply;
  {
    // Counted for just the call itself. While the count is above zero, a command that would have
    // to wait for the device set is refused instead.
    const CallbackCount inCallback(callbacksInProgress);
    // The host's reply becomes ours and is freed with delete[], so it has to come from new[].
    reply.reset(callback(xml.c_str()));
  }
  return reply ? std::string(reply.get()) : std::string();
}

// Asks each test to stop and returns without waiting for any of them to end. The cancel access is
// refused rather than kept waiting when the set is being replaced.
void TestComponent::CancelRunningTests() {
  try {
    const DeviceSetGuard::Scope access(deviceSetGuard, DeviceSetGuard::Access::kCancel,
                                       "Uninitialize");
    for (Device* device : devices) {
      for (Test* test : device->tests) {
        if (test) test->RequestCancel();
      }
    }
  } catch (const QvsError&) {
    // The set is being replaced: no test runs.
  }
}

// Raises when no callback is registered; where that may be so, use WriteEventLogWhenHeard.
void TestComponent::WriteEventLog(const std::string& caption, const std::string& description) {
  XmlObject event;
  event.name = "diagEvent";
  event.SetAttribute(xmldef::component, componentName);
  event.SetAttribute(xmldef::caption, caption);
  event.SetAttribute(xmldef::description, description);
  SendEventNotification(event.GetXmlString());
}

void TestComponent::WriteEventLogWhenHeard(const std::string& caption,
                                           const std::string& description) {
  if (eventCallback) {
    WriteEventLog(caption, description);
    return;
  }
  // Held until a command arrives with a callback registered.
  std::lock_guard<TrackedMutex> lock(heldLogMutex);
  heldLogs.emplace_back(caption, description);
}

void TestComponent::SendHeldEventLogs() {
  if (!eventCallback) return;
  std::vector<std::pair<std::string, std::string>> logs;
  {
    std::lock_guard<TrackedMutex> lock(heldLogMutex);
    // Emptied under the lock but sent after its release, because the callback may send a command
    // that comes back here. That command finds the list empty, so no event goes out twice.
    logs.swap(heldLogs);
  }
  for (const auto& [caption, description] : logs) WriteEventLog(caption, description);
}

// Decides once and keeps the answer for the life of the process, so later changes to the
// environment have no effect. "/data/out/" becomes "/data/out" if that exists; an unset, empty or
// missing directory gives ".". The mutex covers the first decision and later reads alike.
std::string TestComponent::GetDiagsWriteDirectory() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (!diagsWriteDirectory.empty()) return diagsWriteDirectory;
  std::string directory;
  if (const char* value = std::getenv("ROVUZUZAWRITEDIR"); value && *value) {
    directory = value;
    if (directory.back() == '/') directory.pop_back();
    if (!FileExists(directory)) directory.clear();
  }
  diagsWriteDirectory = directory.empty() ? "." : directory;
  return diagsWriteDirectory;
}

// For commands that cannot go on without their device: a missing one is raised as a QvsError, so
// the callers need no null check.
Device& TestComponent::DeviceToCommand(const std::string& deviceName) const {
  Device* device = FindDevice(deviceName);
  if (!device) {
    QvsError error("Device not found", deviceName, "");
    error.CrossReference("frontEnd", "frontEnd");
    throw error;
  }
  return *device;
}

std::string TestComponent::RunTest(XmlObject& command) {
  // Read before the try because the failed reply needs them, and because the device receives the
  // command as a modifiable object.
  const std::string deviceName = command.GetAttributeValue(xmldef::device, "");
  const std::string testName = command.GetAttributeValue(xmldef::test, "");
  const std::string component = command.GetAttributeValue(xmldef::component, "");
  try {
    return DeviceToCommand(deviceName).RunTest(command);
  } catch (const QvsError& error) {
    return FailedReply(
        xmldef::testResult,
        {{xmldef::device, deviceName}, {xmldef::test, testName}, {xmldef::component, component}},
        error);
  }
}

// A missing device is answered with a testResult element carrying the error, not raised, so the
// dispatcher does not log it as a failed command.
std::string TestComponent::CancelTest(XmlObject const& command) {
  const std::string deviceName = command.GetAttributeValue(xmldef::device, "");
  const std::string testName = command.GetAttributeValue(xmldef::test, "");
  XmlObject reply;
  reply.name = xmldef::diagOutput;
  Device* device = FindDevice(deviceName);
  if (!device) {
    reply.SetAttribute(xmldef::device, deviceName);
    reply.SetAttribute(xmldef::test, testName);
    reply.SetAttribute(xmldef::component, command.GetAttributeValue(xmldef::component, ""));
    reply.name = xmldef::testResult;
    reply.AddObject(XmlObject(QvsError("Device not found", deviceName, "").GetXml()));
    return reply.GetXmlString();
  }
  device->CancelTest(command);
  // Read after the cancel has been passed on; the test may still be running on another thread,
  // hence the atomic loads. A test the device does not know leaves both attributes out.
  if (const Test* test = device->FindTest(testName)) {
    reply.SetAttribute(xmldef::loop, test->loop.load());
    reply.SetAttribute(xmldef::recordNum, test->recordNum.load());
  }
  reply.SetAttribute(xmldef::type, xmldef::cancelTest);
  reply.SetAttribute(xmldef::status, Translate("Success"));
  return reply.GetXmlString();
}

std::string TestComponent::RunDiagnosis(XmlObject& command) {
  const std::string deviceName = command.GetAttributeValue(xmldef::device, "");
  const std::string component = command.GetAttributeValue(xmldef::component, "");
  // Handles errors as RunTest does; other exceptions pass up to the exported function.
  try {
    return DeviceToCommand(deviceName).RunDiagnosis(command);
  } catch (const QvsError& error) {
    return FailedReply("diagOutput",
                       {{xmldef::type, "diagnosisResult"},
                        {xmldef::component, component},
                        {xmldef::device, deviceName}},
                       error);
  }
}

void TestComponent::DeviceAction(XmlObject& command) {
  // An unknown device is passed over silently, unlike in RunTest and RunDiagnosis.
  if (Device* device = FindDevice(command.GetAttributeValue(xmldef::device, ""))) {
    device->DeviceAction(command);
  }
}

// Adds one child per device, in the set's order; an empty set leaves the parent unchanged.
void TestComponent::QueryAll(XmlObject& parent, DeviceSet& deviceSet) {
  for (Device* device : deviceSet) parent.AddObject(XmlObject(device->ID(false)));
}
