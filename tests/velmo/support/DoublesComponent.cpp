// The component of the test-only component library: the same spine as libvelmo.so, with one device
// whose tests pass, fail, raise, block until cancelled and prompt, so that the run lifecycle is
// proved through the exported functions as a host drives them. A second device, LISTED, names its
// tests in the identification reply with the catalogue flags a host selects by (quick, destructive,
// needs media, needs equipment), so that a host's run of every test can be proved. A third,
// DIAGNOSED, has two diagnoses: one finds the fans fine, the other a failed fan.
#include <climits>
#include <string>

#include "boundary/Exports.h"
#include "framework/Diagnosis.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"
#include "support/Doubles.h"

namespace {

// Lists its tests in its identification element, as a processor device does.
class ListingDevice : public FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  std::string GetRealClassName() const override { return "ListingDevice"; }
  Persistent* CreateCopy() const override { return new ListingDevice(*this); }
  void DoID(XmlObject& element, bool) override {
    for (Test* test : tests) element.AddObject(XmlObject(test->GetXmlString()));
  }
};

Device* NewListingDevice() {
  auto* device = new ListingDevice("LISTED", false);
  auto* passing = new CountingTest(device, 0, "passing");
  passing->quick = true;
  auto* wiping = new CountingTest(device, 0, "wiping");
  wiping->destructive = true;
  wiping->quick = true;
  auto* blocking = new BlockingTest(device);  // stands for a long test someone must stop
  blocking->requiresEquipment = true;
  auto* needsMedia = new CountingTest(device, 0, "needsMedia");
  needsMedia->requiresMedia = true;
  for (Test* test : std::initializer_list<Test*>{
           passing, new CountingTest(device, INT_MAX, "failing"), blocking, wiping, needsMedia}) {
    device->AddTest(test);
  }
  return device;
}

// Reports an information line, and for a failed fan also an error, a warning and an action.
class FanDiagnosis : public Diagnosis {
 public:
  FanDiagnosis() = default;
  FanDiagnosis(const std::string& diagnosisName, Device* owner, bool fanFailed)
      : Diagnosis(diagnosisName, owner), failed(fanFailed) {}
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "FanDiagnosis"; }
  Persistent* CreateCopy() const override { return new FanDiagnosis(*this); }
  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override {
    Diagnosis::ReadAndWrite(stream, dir, version);
    persist::Flag(stream, dir, failed);
  }
  void Diagnose(XmlObject&, XmlObject& result) override {
    AddInfo(result, name + " checked");
    if (failed) {
      AddError(result, "Fan failure", "fan 2");
      AddWarning(result, "Fan slow", "1200 rpm");
      AddAction(result, "replaceFan", "Replace fan 2");
    }
    result.SetAttribute(xmldef::currentState, failed ? "failed" : "passed");
  }
  bool failed = false;
};

Device* NewDiagnosedDevice() {
  auto* device = new FakeDevice("DIAGNOSED", false);
  device->AddDiagnosis(new FanDiagnosis("front fans", device, false));
  device->AddDiagnosis(new FanDiagnosis("rear fans", device, true));
  return device;
}

class DoublesComponent : public FakeComponent {
 public:
  std::string GetRealClassName() const override { return "DoublesComponent"; }
  Persistent* CreateCopy() const override { return new DoublesComponent(*this); }
  std::string ID() override;
};

std::string DoublesComponent::ID() {
  PurgeDevices();
  auto* device = new FakeDevice("FAKE", false);
  device->AddTest(new CountingTest(device, 0, "passing"));
  device->AddTest(new CountingTest(device, INT_MAX, "failing"));
  device->AddTest(new RaisingTest(device, RaisingTest::qvsError));
  device->AddTest(new BlockingTest(device));
  device->AddTest(new PromptingTest(device));
  devices.insert(device);
  devices.insert(NewListingDevice());
  devices.insert(NewDiagnosedDevice());
  XmlObject reply;
  reply.name = "idResult";
  QueryAll(reply, devices);
  return reply.GetXmlString();
}

}  // namespace

ClassRegistrar<DoublesComponent> DoublesComponentClassRegistrar;
ClassRegistrar<ListingDevice> ListingDeviceClassRegistrar;
ClassRegistrar<FanDiagnosis> FanDiagnosisClassRegistrar;

TestComponent* CreateTestComponent(const std::string&) { return new DoublesComponent; }
