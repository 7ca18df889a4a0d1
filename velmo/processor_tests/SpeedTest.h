// Checks that the processor runs at the speed the firmware reports for its socket: the time-stamp
// counter is read across three one-second sleeps, and each rate must lie strictly within the
// allowed percentage ("percentError", 0-15, default 10) of the device's SMBIOS speed. A pass whose
// sleep was much shorter than asked, or whose counter did not advance, is void and fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/Test.h"

class CPUDevice;

class SpeedTest : public Test {
 public:
  SpeedTest() = default;
  explicit SpeedTest(CPUDevice* device);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "SpeedTest"; }
  Persistent* CreateCopy() const override { return new SpeedTest(*this); }
  bool LocksDevice() override { return true; }
  std::string GetXmlString() const override;
  bool DoRun(XmlObject const& command) override;

  // One measurement against `expectedMHz`; true when it lies within the threshold.
  bool SinglePass(double expectedMHz, double* measuredMHz);

  std::int32_t PercentError = 10;

  // What a pass reads and how it waits; tests replace them to script the measurements.
  struct Clocks {
    std::function<std::uint64_t()> counter;
    std::function<std::uint64_t()> ticks;
    std::function<void(unsigned int)> sleep;
  };
  Clocks clocks = ProcessorClocks();
  static Clocks ProcessorClocks();
};
