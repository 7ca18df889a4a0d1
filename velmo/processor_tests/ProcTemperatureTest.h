// Processor temperature test: finds the health sensor of the device's processor (zone 3, instance
// processor number + 1), and when its reading lies above 77 degrees reads it afresh and fails if
// the fresh value exceeds a threshold whose switch is on: fan control (77), caution (82) or
// critical (82.33). Missing health data fails the test: no sensor of the processor's own, a sensor
// without a "Temperature" property, or a reading of 255 (no valid reading); with every switch off
// nothing else does.
#pragma once

#include <string>

#include "framework/Test.h"

class CPUDevice;

class ProcTemperatureTest : public Test {
 public:
  ProcTemperatureTest() = default;
  explicit ProcTemperatureTest(CPUDevice* device);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "ProcTemperatureTest"; }
  Persistent* CreateCopy() const override { return new ProcTemperatureTest(*this); }
  bool LocksDevice() override { return true; }
  std::string GetXmlString() const override;
  bool DoRun(XmlObject const& command) override;

  virtual void AddXmlMode(XmlObject& description, const std::string& name,
                          const std::string& caption, bool defaultOn) const;
};
