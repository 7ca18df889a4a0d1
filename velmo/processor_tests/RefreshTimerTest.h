// Checks that the memory-refresh detect bit (bit 4 of system control port B, 0x61) toggles at a
// plausible rate: of 16000 back-to-back reads of the port, between 3843 and 12499 must have the
// bit set, else the test fails with "Refresh count out of range".
#pragma once

#include <string>

#include "framework/Test.h"

class CPUDevice;

class RefreshTimerTest : public Test {
 public:
  RefreshTimerTest() = default;
  explicit RefreshTimerTest(CPUDevice* device);

  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "RefreshTimerTest"; }
  Persistent* CreateCopy() const override { return new RefreshTimerTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;
};
