// Split power plane test: on AMD processors, reads two registers of the processor's northbridge
// function 3 in PCI configuration space and passes when both show the split power plane
// configuration (F3xA0 bit 8 clear, F3xE8 bit 14 set); otherwise it fails with the expected and the
// actual contents of both registers.
#pragma once

#include "framework/Test.h"

class CPUDevice;

class SplitPowerPlaneTest : public Test {
 public:
  SplitPowerPlaneTest() = default;
  explicit SplitPowerPlaneTest(CPUDevice* device);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "SplitPowerPlaneTest"; }
  Persistent* CreateCopy() const override { return new SplitPowerPlaneTest(*this); }
  bool LocksDevice() override { return true; }
  std::string GetXmlString() const override { return Test::GetXmlString(); }
  bool DoRun(XmlObject const& command) override;
};
