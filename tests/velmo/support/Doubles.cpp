/*
 * Scripted bodies for the framework's test doubles, and the recorder that stands in for the host's
 * callback. A ComponentScope empties the one process-wide recorder, points its component's
 * callback there and makes that component current. Running tests then report into the recorder,
 * and a test case reads the events back as parsed XML.
 */
#include "support/Doubles.h"

#include <stdexcept>
#include <thread>

#include "framework/ComponentContext.h"
#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"

ClassRegistrar<FakeDevice> FakeDeviceClassRegistrar;
ClassRegistrar<CountingTest> CountingTestClassRegistrar;
ClassRegistrar<RaisingTest> RaisingTestClassRegistrar;
ClassRegistrar<BlockingTest> BlockingTestClassRegistrar;
ClassRegistrar<PromptingTest> PromptingTestClassRegistrar;
ClassRegistrar<FakeComponent> FakeComponentClassRegistrar;

EventRecorder& EventRecorder::Instance() {
  static EventRecorder recorder;
  return recorder;
}

// A plain function pointer carries no object, so the recorder is reached through Instance(). The
// lock lets threads send events while a test case reads them.
char* EventRecorder::Callback(const char* eventXml) {
  EventRecorder& self = Instance();
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.events_.emplace_back(eventXml);
  return self.reply_.empty() ? nullptr : stringdup(self.reply_);
}

void EventRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  reply_.clear();
}

std::vector<XmlObject> EventRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<XmlObject> parsed;
  for (const std::string& text : events_) parsed.emplace_back(text);
  return parsed;
}

// Takes no lock itself: Events() does, and the mutex is not recursive.
std::vector<XmlObject> EventRecorder::EventsNamed(const std::string& name) {
  std::vector<XmlObject> named;
  for (XmlObject& event : Events()) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

void EventRecorder::SetReply(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = text;
}

// Clearing also drops the reply, so SetReply must follow the construction of the scope.
ComponentScope::ComponentScope() {
  EventRecorder::Instance().Clear();
  component.eventCallback = &EventRecorder::Callback;
  SetComponentContext(&component);
}

// Runs before the member `component` is destroyed, so the context never points at a dead one.
ComponentScope::~ComponentScope() { SetComponentContext(nullptr); }

// A null or an object of another class fails the cast and leaves this device unchanged.
void FakeDevice::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const FakeDevice*>(other);
  if (source && source != this) Device::operator=(*source);
}

void FakeDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.SetAttribute("catalogOnly", catalogOnly ? "1" : "0");
}

// With failures = 2, tries 1 and 2 return false and try 3 returns true. INT_MAX therefore never
// passes.
bool CountingTest::DoRun(XmlObject const& command) {
  ++tries;
  currentTryAttributes.push_back(command.GetAttributeValue(xmldef::currentTry, ""));
  output << "try " << tries << (tries == 1 ? " with a long first line" : "");
  return tries > failures;
}

// The base part comes first in both directions. `tries` is not stored.
void CountingTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
  persist::Number(stream, dir, failures);
}

void RaisingTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
  // The enum travels as an int; when writing, the cast back restores the same kind.
  int raised = kind;
  persist::Number(stream, dir, raised);
  kind = static_cast<Kind>(raised);
}

bool RaisingTest::DoRun(XmlObject const&) {
  ++tries;
  switch (kind) {
    case qvsError:
      throw QvsError("Refresh count out of range", strprintf("try %d", tries), "");
    case frontendError:
      throw FrontendError("Parameter outside acceptable range", "inside");
    case stdException:
      throw std::runtime_error("bad state");
    case text:
      throw "plain text";
    case stdString:
      throw std::string("string text");
    case integer:
      throw 42;
  }
  // Reached only when a stored number matches no kind, such as 6.
  return false;
}

bool PromptingTest::DoRun(XmlObject const&) {
  const int answer = PromptUser("Is the LED on?", "Yes", "No", "", "");
  output << "answer " << answer;
  return answer == 0;
}

bool BlockingTest::DoRun(XmlObject const&) {
  output << "waiting";
  // Set after the output is written, so whoever sees `started` knows that "waiting" is already
  // there.
  started = true;
  while (!cancelRequested && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Copied before returning, so these show what a cancel had left while the body was still
  // running. They are plain strings: read them once the run has ended.
  stateOnRelease = currentState;
  outputOnRelease = output.str();
  errorOnRelease = errorObject.GetXmlString();
  return true;
}
