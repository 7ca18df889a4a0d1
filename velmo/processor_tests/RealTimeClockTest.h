// Checks that the battery-backed CMOS clock advances: two readings 1.5 s apart, the second past
// the first (a reading past midnight counts a day on). A stopped clock or a failed reading fails
// with "Unable to update CMOS time".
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
