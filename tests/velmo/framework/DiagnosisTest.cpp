// Diagnoses: the device-level result folds each diagnosis's state, progress goes out per
// diagnosis, and every error becomes an error child instead of stopping the others.
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/Device.h"
#include "framework/Diagnosis.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"

namespace {

// Runs diagnoses with a scripted outcome and checks the XML that comes back, both from a device
// that runs its whole list and from a single diagnosis run on its own. StateDiagnosis returns the
// state it was built with or throws, and FindingsDiagnosis derives from it to write one finding of
// each kind. OverallState builds a device with one diagnosis per given state and returns the
// folded state. Progress is read back from the shared EventRecorder, not from the result.
class StateDiagnosis : public Diagnosis {
 public:
  StateDiagnosis(const std::string& diagnosisName, Device* owner, std::string state)
      : Diagnosis(diagnosisName, owner), state_(std::move(state)) {}
  void Diagnose(XmlObject&, XmlObject& result) override {
    // The word throw is a switch, not a state: the exception leaves before any info or state is
    // written, so what the result then holds comes from the caller's error handling.
    if (state_ == "throw") throw std::runtime_error("sensor gone");
    AddInfo(result, "checked " + name);
    result.SetAttribute(xmldef::currentState, state_);
  }
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "StateDiagnosis"; }
  Persistent* CreateCopy() const override { return new StateDiagnosis(*this); }

 private:
  std::string state_;
};

// Names the diagnoses d0, d1 and so on in list order. Progress may be null; otherwise one string
// per diagUpdate event is appended, so a caller that reuses the vector has to clear it first.
std::string OverallState(const std::vector<std::string>& states,
                         std::vector<std::string>* progress) {
  ComponentScope scope;
  FakeDevice device("PHYSICALCPU0", false);
  for (std::size_t i = 0; i < states.size(); ++i) {
    device.AddDiagnosis(new StateDiagnosis("d" + std::to_string(i), &device, states[i]));
  }
  XmlObject command("<runDiagnosis device='PHYSICALCPU0'/>");
  const XmlObject result(device.RunDiagnosis(command));
  EXPECT_EQ(result.name, "diagnosisResult");
  EXPECT_TRUE(result.HasAttribute(xmldef::testTime));
  if (progress) {
    for (const XmlObject& event : EventRecorder::Instance().EventsNamed("diagUpdate")) {
      progress->push_back(event.GetAttributeValue(xmldef::percentComplete));
    }
  }
  return result.GetAttributeValue(xmldef::currentState);
}

TEST(Diagnosis, OverallStateFoldsEveryDiagnosis) {
  struct Case {
    std::vector<std::string> states;
    const char* overall;
  };
  // No diagnosis at all counts as passed. In the fourth case unavailable replaces failed. The last
  // case puts the exception first: it folds as failed, and the pass that follows must not cover
  // it.
  const Case cases[] = {{{}, "passed"},
                        {{"passed", "passed"}, "passed"},
                        {{"passed", "failed"}, "failed"},
                        {{"failed", "unavailable"}, "unavailable"},
                        {{"throw", "passed"}, "failed"}};
  for (const Case& c : cases) EXPECT_EQ(OverallState(c.states, nullptr), c.overall);
}

TEST(Diagnosis, ProgressPerDiagnosis) {
  std::vector<std::string> progress;
  OverallState({"passed", "passed", "passed", "passed"}, &progress);
  EXPECT_EQ(progress, (std::vector<std::string>{"25", "50", "75", "100"}));
  progress.clear();
  // Three diagnoses do not divide 100 evenly: 1 * 100 / 3 gives 33 and 2 * 100 / 3 gives 66, both
  // cut down, not rounded. The events of the first call must not show up again here.
  OverallState({"passed", "passed", "passed"}, &progress);
  EXPECT_EQ(progress, (std::vector<std::string>{"33", "66", "100"}));
}

TEST(Diagnosis, ForeignErrorBecomesAnInternalErrorChild) {
  ComponentScope scope;
  FakeDevice device("PHYSICALCPU0", false);
  StateDiagnosis diagnosis("probe", &device, "throw");
  XmlObject command("<runDiagnosis/>");
  const XmlObject result = diagnosis.Run(command);
  ASSERT_EQ(result.GetChildren().size(), 1u);
  const XmlObject& error = result.GetChildren().front();
  // The detail joins the device name, the diagnosis name and the exception's text, so the message
  // still tells where the error arose.
  EXPECT_EQ(error.GetAttributeValue(xmldef::detail), "PHYSICALCPU0, probe, sensor gone");
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "failed");
}

TEST(Diagnosis, WithoutDeviceFailsWithDeviceNotFoundNamingTheCommandsDevice) {
  // With no device to ask, the result takes device and component from the command, and the missing
  // device becomes an error child instead of an exception.
  StateDiagnosis diagnosis("probe", nullptr, "passed");
  XmlObject command("<runDiagnosis device='PHYSICALCPU4' component='cpu'/>");
  const XmlObject result = diagnosis.Run(command);
  EXPECT_EQ(result.GetAttributeValue(xmldef::device), "PHYSICALCPU4");
  EXPECT_EQ(result.GetAttributeValue(xmldef::component), "cpu");
  const XmlObject& error = result.GetChildren().front();
  EXPECT_EQ(error.GetAttributeValue(xmldef::key), "Device not found");
  EXPECT_EQ(error.GetAttributeValue(xmldef::referenceClass), "frontEnd");
}

TEST(Diagnosis, DeviceWithoutDiagnosesPassesAtOnceWithoutEvents) {
  ComponentScope scope;
  FakeDevice device("PHYSICALCPU0", false);
  device.caption = "Processor Package 1";
  XmlObject command("<runDiagnosis device='PHYSICALCPU0'/>");
  const XmlObject result(device.RunDiagnosis(command));
  EXPECT_EQ(result.GetAttributeValue(xmldef::device), "PHYSICALCPU0");
  EXPECT_EQ(result.GetAttributeValue(xmldef::caption), "Device Diagnosis for Processor Package 1");
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "passed");
  EXPECT_TRUE(result.GetChildren().empty());
  EXPECT_TRUE(EventRecorder::Instance().Events().empty());
}

// Reports one finding of each kind.
class FindingsDiagnosis : public StateDiagnosis {
 public:
  FindingsDiagnosis(Device* owner, Device* part)
      : StateDiagnosis("findings", owner, "failed"), part_(part) {}
  void Diagnose(XmlObject&, XmlObject& result) override {
    AddError(result, "Fan failure", "fan 2");
    AddWarning(result, "Fan slow", "1200 rpm");
    AddInfo(result, "Fans checked");
    // The part is a second device: it comes out as subDevice, while device stays the one the
    // diagnosis belongs to. The action name becomes a child element, not an attribute.
    AddAction(result, "replaceFan", "Replace the fan", nullptr, part_);
    AddFormattedTextFile(result, "fans.txt");
    result.SetAttribute(xmldef::currentState, "failed");
  }

 private:
  Device* part_;
};

TEST(Diagnosis, FindingsCarryTheirAttributesInOrder) {
  ComponentScope scope;
  scope.component.componentName = "cpu";
  FakeDevice device("PHYSICALCPU0", false);
  FakeDevice fan("FAN2", false);
  FindingsDiagnosis diagnosis(&device, &fan);
  XmlObject command("<runDiagnosis/>");
  const XmlObject result = diagnosis.Run(command);
  EXPECT_TRUE(diagnosis.errorAdded);
  std::vector<std::string> findings;
  for (const XmlObject& child : result.GetChildren()) findings.push_back(child.GetXmlString());
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(XmlObject(findings[0]).GetAttributeValue(xmldef::key), "Fan failure");
  EXPECT_EQ(XmlObject(findings[0]).GetAttributeValue(xmldef::referenceName), "findings");
  EXPECT_EQ(XmlObject(findings[1]).name, "warning");
  // Comparing the whole string also pins the attribute order, which a lookup by name would not
  // notice.
  EXPECT_EQ(findings[2],
            "<info component=\"cpu\" device=\"PHYSICALCPU0\" caption=\"Fans checked\"/>");
  EXPECT_EQ(findings[3],
            "<deviceAction caption=\"Replace the fan\" component=\"cpu\" device=\"PHYSICALCPU0\" "
            "subDevice=\"FAN2\"><replaceFan/></deviceAction>");
  EXPECT_EQ(findings[4], "<formattedTextFile filename=\"fans.txt\"/>");
}

}  // namespace
