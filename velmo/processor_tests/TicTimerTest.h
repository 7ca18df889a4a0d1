// The tick-timer test is declared but not implemented: every run writes the "Not Implemented"
// warning to its output and fails. No device attaches it; it comes back only from a state file.
#pragma once

#include <string>

#include "framework/Test.h"

class CPUDevice;

class TicTimerTest : public Test {
 public:
  TicTimerTest() = default;
  explicit TicTimerTest(CPUDevice* device);

  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "TicTimerTest"; }
  Persistent* CreateCopy() const override { return new TicTimerTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;
};
