// Device: unique naming, the name order of the device set, the identification element, test
// attachment, the routing of run and cancel requests, and what a copy owns.
#include <gtest/gtest.h>

#include "framework/Device.h"
#include "framework/Diagnosis.h"
#include "framework/Test.h"
#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"

namespace {

// A diagnosis that finds nothing: only its owner matters here.
class QuietDiagnosis : public Diagnosis {
 public:
  explicit QuietDiagnosis(Device* owner) : Diagnosis("quiet", owner) {}
  void Diagnose(XmlObject&, XmlObject&) override {}
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "QuietDiagnosis"; }
  Persistent* CreateCopy() const override { return new QuietDiagnosis(*this); }
};

// The component in scope is the current context, so devices constructed in a test choose their
// names against its set.
class DeviceFixture : public testing::Test {
 protected:
  // A name counts as taken only once its device is in the component's set, so tests that depend on
  // numbering adopt a device before constructing the next.
  Device* Adopt(Device* device) {
    scope.component.devices.insert(device);
    return device;
  }
  ComponentScope scope;
};

TEST_F(DeviceFixture, NamesTakeTheLowestFreeNumber) {
  testing::internal::CaptureStderr();
  EnableDebugOutput(true);
  // The requested number is not kept: the set is empty, so 3 gives way to the lowest free number,
  // 0.
  Device* first = Adopt(new FakeDevice("PHYSICALCPU3"));
  EnableDebugOutput(false);
  EXPECT_EQ(first->name, "PHYSICALCPU0");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Device name changed from PHYSICALCPU3 to PHYSICALCPU0\n"),
            std::string::npos);
  Device* second = Adopt(new FakeDevice("PHYSICALCPU0"));
  EXPECT_EQ(second->name, "PHYSICALCPU1");
  // Erased before it is deleted, because the set compares devices by name and needs the object
  // alive to find it.
  scope.component.devices.erase(first);
  delete first;
  // PHYSICALCPU1 is still in the set, so 0 is the lowest free number again. The temporary is never
  // adopted and takes up no number.
  EXPECT_EQ(FakeDevice("PHYSICALCPU9").name, "PHYSICALCPU0") << "the gap is reused first";
}

TEST_F(DeviceFixture, RepeatedDigitOnlyNamesAreKeptUnderDistinctNames) {
  testing::internal::CaptureStderr();
  EnableDebugOutput(true);
  const Device* first = Adopt(new FakeDevice("12"));
  // Removing the digits from "12" would leave no name to number, so a repeat gets a suffix
  // instead, counting from -1.
  const Device* second = Adopt(new FakeDevice("12"));
  const Device* third = Adopt(new FakeDevice("12"));
  EnableDebugOutput(false);
  EXPECT_EQ(first->name, "12");
  EXPECT_EQ(second->name, "12-1");
  EXPECT_EQ(third->name, "12-2");
  EXPECT_EQ(scope.component.devices.size(), 3u) << "none is lost";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Device name changed from 12 to 12-1\n"),
            std::string::npos);
}

TEST_F(DeviceFixture, NamingRules) {
  struct Case {
    const char* requested;
    bool building;
    const char* named;
  };
  // While the catalogue is being built, a trailing number is removed and none is added, so
  // "PHYSICALCPU0" becomes "PHYSICALCPU". Otherwise a bare "CPU" gets the first free number. A
  // name made only of digits stays as it is.
  const Case cases[] = {{"PHYSICALCPU0", true, "PHYSICALCPU"},
                        {"12", false, "12"},
                        {"CPU", false, "CPU0"},
                        {"CPU", true, "CPU"}};
  for (const Case& c : cases) {
    // Set before the device is constructed, because the name is settled in the constructor.
    scope.component.buildingCatalog = c.building;
    EXPECT_EQ(FakeDevice(c.requested).name, c.named) << c.requested;
  }
  SetComponentContext(nullptr);
  EXPECT_EQ(FakeDevice("PHYSICALCPU7").name, "PHYSICALCPU") << "no component, no number";
  // With false as the second argument the name is taken as given, number included.
  EXPECT_EQ(FakeDevice("PHYSICALCPU7", false).name, "PHYSICALCPU7");
}

TEST_F(DeviceFixture, SetOrdersNamesByNumberValue) {
  // Plain text order would put PHYSICALCPU10 before PHYSICALCPU2. The false argument keeps these
  // numbers, which renaming would otherwise turn into 0, 1 and 2.
  for (const char* name : {"PHYSICALCPU10", "PHYSICALCPU2", "PHYSICALCPU1"}) {
    Adopt(new FakeDevice(name, false));
  }
  std::vector<std::string> order;
  for (const Device* device : scope.component.devices) order.push_back(device->name);
  EXPECT_EQ(order, (std::vector<std::string>{"PHYSICALCPU1", "PHYSICALCPU2", "PHYSICALCPU10"}));
  EXPECT_NE(scope.component.FindDevice("PHYSICALCPU10"), nullptr);
  EXPECT_EQ(scope.component.FindDevice("PHYSICALCPU3"), nullptr);
  EXPECT_EQ(scope.component.devices.size(), 3u) << "lookups add nothing";
}

TEST_F(DeviceFixture, IdentificationElement) {
  FakeDevice device("PHYSICALCPU0", false);
  device.caption = "Processor Package 1";
  device.description = "Package 1";  // already inside the caption: not repeated in the log
  device.AddInterface("bus", "Bus", "System bus", parent);
  // A role outside the known values still yields an interface element, only without the role
  // attribute, as checked below.
  device.AddInterface("odd", "Odd", "Unknown role", static_cast<InterfaceRole>(3));
  device.AddProperty(new Property("extra", "Extra", "value"));
  const XmlObject element(device.ID(true));
  // The list is compared in order. The catalogOnly entry reflects the true passed to ID.
  const std::vector<XmlObject::Attribute> expected = {{xmldef::name, "PHYSICALCPU0"},
                                                      {xmldef::class_x, "device"},
                                                      {xmldef::caption, "Processor Package 1"},
                                                      {xmldef::description, "Package 1"},
                                                      {"catalogOnly", "1"},
                                                      {xmldef::diagnosable, "0"}};
  EXPECT_EQ(element.GetAttributes(), expected);
  EXPECT_EQ(element.GetProperty("extra"), "value");
  // FindObjects hands out pointers to non-const elements, so it is called on a modifiable copy.
  XmlObject copy = element;
  const std::vector<XmlObject*> interfaces = copy.FindObjects(xmldef::interface_x);
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(interfaces[0]->GetAttributeValue(xmldef::role), "parent");
  EXPECT_FALSE(interfaces[1]->HasAttribute(xmldef::role));

  const std::vector<XmlObject> logs = EventRecorder::Instance().EventsNamed("diagEvent");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::caption), "Device Discovered");
  // "Package 1" is part of "Processor Package 1", so the log shows the caption alone instead of
  // "Processor Package 1 - Package 1".
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::description), "Processor Package 1");
}

TEST_F(DeviceFixture, IdentificationLogNamesADeviceWithoutCaptionByName) {
  FakeDevice device("PHYSICALCPU0", false);
  // With an empty caption the device name takes its place, and the description follows after " - "
  // because the name does not contain it.
  device.caption.clear();
  device.description = "GenuineIntel Processor";
  device.ID(false);
  EXPECT_EQ(EventRecorder::Instance().Events().back().GetAttributeValue(xmldef::description),
            "PHYSICALCPU0 - GenuineIntel Processor");
}

TEST_F(DeviceFixture, IdentificationErrorBecomesAChildOfTheElement) {
  // Without a callback the log entry raises an error. ID must not let it escape: it still returns
  // the element, with the error as its only child.
  scope.component.eventCallback = nullptr;  // the log entry fails
  FakeDevice device("PHYSICALCPU0", false);
  const XmlObject element(device.ID(false));
  ASSERT_EQ(element.GetChildren().size(), 1u);
  const XmlObject& error = element.GetChildren().front();
  EXPECT_EQ(error.GetAttributeValue(xmldef::key), "Event callback not registered!");
  EXPECT_EQ(error.GetAttributeValue(xmldef::referenceClass), "ID");
  EXPECT_EQ(error.GetAttributeValue(xmldef::referenceName), "device");
}

TEST_F(DeviceFixture, AddTestReplacesASameNamedTestAndIgnoresRepeats) {
  FakeDevice device("PHYSICALCPU0", false);
  auto* first = new CountingTest(&device, 0, "speedTest");
  device.AddTest(first);
  // Adding the same object again must neither list it twice nor treat it as its own replacement.
  device.AddTest(first);
  EXPECT_EQ(device.tests.size(), 1u) << "one object, one owner entry";
  auto* replacement = new CountingTest(&device, 0, "speedTest");
  // The new object has the same name, so it takes the first one's place instead of joining it. The
  // pointer first is not used after this.
  device.AddTest(replacement);
  // A null test is ignored, so the size checked next is still 1.
  device.AddTest(nullptr);
  ASSERT_EQ(device.tests.size(), 1u);
  EXPECT_EQ(device.FindTest("speedTest"), replacement);
  // Test names are matched with regard to case.
  EXPECT_EQ(device.FindTest("SpeedTest"), nullptr);

  XmlObject parent;
  // Besides attaching the test, this appends its description to the given parent element.
  device.AddTestAndId(new CountingTest(&device, 0, "other"), parent);
  ASSERT_EQ(parent.GetChildren().size(), 1u);
  EXPECT_EQ(parent.GetChildren().front().GetAttributeValue(xmldef::name), "other");
}

TEST_F(DeviceFixture, RunTestLogsStartAndEndAroundTheResult) {
  FakeDevice device("PHYSICALCPU0", false);
  device.caption = "Package";
  auto* test = new CountingTest(&device, 0, "speedTest");
  test->caption = "Speed Test";
  device.AddTest(test);
  XmlObject command("<runTest test='speedTest'/>");
  const XmlObject result(device.RunTest(command));
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "passed");
  const std::vector<XmlObject> logs = EventRecorder::Instance().EventsNamed("diagEvent");
  // One entry comes before the run and one after it, and the second caption carries the final
  // state. Both descriptions join the device and test captions, and the end entry adds a
  // semicolon.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::caption), "Test Started");
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::description), "Package - Speed Test");
  EXPECT_EQ(logs[1].GetAttributeValue(xmldef::caption), "Test passed");
  EXPECT_EQ(logs[1].GetAttributeValue(xmldef::description), "Package - Speed Test;");
}

TEST_F(DeviceFixture, UnknownTestsAreReported) {
  FakeDevice device("PHYSICALCPU0", false);
  XmlObject run("<runTest test='nope'/>");
  try {
    device.RunTest(run);
    // Reached only if no error was thrown; without it a silent return would pass.
    ADD_FAILURE();
  } catch (const QvsError& error) {
    EXPECT_EQ(error.GetText(), "Test not found");
    EXPECT_EQ(error.GetDetail(), "nope");
    EXPECT_EQ(error.GetReferenceClass(), "frontEnd");
  }
  try {
    device.CancelTest(XmlObject("<cancelTest test='nope'/>"));
    ADD_FAILURE();
  } catch (const QvsError& error) {
    EXPECT_EQ(error.GetText(), "Test not found");
    // Both requests report the same text, but only the run request names "frontEnd" as its
    // reference class.
    EXPECT_EQ(error.GetReferenceClass(), "");
  }
}

TEST_F(DeviceFixture, CopiesCarryTheirOwnTestsAndDiagnosesButNotProperties) {
  FakeDevice device("PHYSICALCPU0", false);
  device.AddTest(new CountingTest(&device, 0, "speedTest"));
  device.AddDiagnosis(new QuietDiagnosis(&device));
  device.AddProperty(new Property("p", "P", "v"));
  // Changed from the default so that the last check can show that copies do not take it over.
  device.className = "special";
  // Both ways of copying are checked: CreateCopy makes a new object, which the pointer owns, and
  // CopyFromPointer fills an existing one.
  std::unique_ptr<Persistent> copy(device.CreateCopy());
  FakeDevice assigned("PHYSICALCPU1", false);
  assigned.CopyFromPointer(&device);
  for (FakeDevice* copied : {&dynamic_cast<FakeDevice&>(*copy), &assigned}) {
    ASSERT_EQ(copied->tests.size(), 1u);
    // The copy must hold a test object of its own, and that test must point to the copy. A shared
    // object or an old device pointer would tie the copy to the lifetime of the original.
    EXPECT_NE(copied->tests[0], device.tests[0]);
    EXPECT_EQ(copied->tests[0]->device, copied) << "a copy's test runs on the copy";
    ASSERT_EQ(copied->diagnoses.size(), 1u);
    EXPECT_EQ(copied->diagnoses[0]->device, copied);
    EXPECT_TRUE(copied->properties.empty());
    EXPECT_EQ(copied->GetClassName(), "device");
  }
}

}  // namespace
