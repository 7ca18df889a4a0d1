// Test doubles for the component's framework: a component whose catalogue and identification are
// fixed, a small device, and tests that pass, fail, raise each kind of error or block until
// cancelled. Every event the component sends is recorded.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "boundary/TestComponent.h"
#include "framework/Device.h"
#include "framework/Test.h"
#include "hostapi/XmlObject.h"

// Events sent through the callback, in order; the callback answers with `reply` (null when empty).
class EventRecorder {
 public:
  static EventRecorder& Instance();
  static char* Callback(const char* eventXml);

  void Clear();
  std::vector<XmlObject> Events();
  std::vector<XmlObject> EventsNamed(const std::string& name);
  void SetReply(const std::string& text);

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::string reply_;
};

class FakeComponent : public TestComponent {
 public:
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "FakeComponent"; }
  Persistent* CreateCopy() const override { return new FakeComponent(*this); }
  std::string Catalog() override { return "<catResult/>"; }
  std::string ID() override { return "<idResult/>"; }
};

// Installs a FakeComponent with the recording callback for the life of a test fixture.
class ComponentScope {
 public:
  ComponentScope();
  ~ComponentScope();
  FakeComponent component;
};

class FakeDevice : public Device {
 public:
  FakeDevice() = default;
  explicit FakeDevice(const std::string& deviceName, bool uniqueName = true)
      : Device(deviceName, uniqueName) {}
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "FakeDevice"; }
  Persistent* CreateCopy() const override { return new FakeDevice(*this); }
  void DoID(XmlObject& element, bool catalogOnly) override;
};

// Returns false for the first `failures` tries, then true; counts its tries.
class CountingTest : public Test {
 public:
  CountingTest() = default;
  CountingTest(Device* owner, int failuresBeforePass = 0, const std::string& testName = "counting")
      : Test(testName, owner), failures(failuresBeforePass) {}
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "CountingTest"; }
  Persistent* CreateCopy() const override { return new CountingTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;
  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;

  int failures = 0;
  int tries = 0;
  std::vector<std::string> currentTryAttributes;
};

// Raises on every try: what it raises is chosen by `kind`.
class RaisingTest : public Test {
 public:
  enum Kind { qvsError, frontendError, stdException, text, stdString, integer };
  RaisingTest() = default;
  RaisingTest(Device* owner, Kind raised) : Test("raising", owner), kind(raised) {}
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "RaisingTest"; }
  Persistent* CreateCopy() const override { return new RaisingTest(*this); }
  bool DoRun(XmlObject const& command) override;
  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;

  Kind kind = qvsError;
  int tries = 0;
};

// Asks the user "Is the LED on?" with the buttons Yes and No; passes when the answer is 0 (Yes).
class PromptingTest : public Test {
 public:
  PromptingTest() { interactive = true; }
  explicit PromptingTest(Device* owner) : Test("prompting", owner) { interactive = true; }
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "PromptingTest"; }
  Persistent* CreateCopy() const override { return new PromptingTest(*this); }
  bool DoRun(XmlObject const& command) override;
};

// Writes into its output, then waits until cancelled (or released) and passes; records its state,
// output and error as it finds them when it goes on.
class BlockingTest : public Test {
 public:
  BlockingTest() = default;
  explicit BlockingTest(Device* owner) : Test("blocking", owner) {}
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "BlockingTest"; }
  Persistent* CreateCopy() const override { return new BlockingTest(device); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;

  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::string stateOnRelease;
  std::string outputOnRelease;
  std::string errorOnRelease;
};
