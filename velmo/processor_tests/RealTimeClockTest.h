// Checks that the battery-backed CMOS clock keeps time: two readings 1.5 s apart must differ by
// what the monotonic clock says passed, within the clock's one-second step (a reading past
// midnight counts a day on). A stopped, backward or jumping clock, or a failed reading, fails with
// "Unable to update CMOS time".
#pragma once

#include <string>

#include "framework/Test.h"

class CPUDevice;

class RealTimeClockTest : public Test {
 public:
  RealTimeClockTest() = default;
  explicit RealTimeClockTest(CPUDevice* device);

  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "RealTimeClockTest"; }
  Persistent* CreateCopy() const override { return new RealTimeClockTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;
};
