// The split power plane test on scripted northbridge registers: both bits right passes, either or
// both wrong fails with the expected and actual contents of both registers, an unreadable register
// (all ones) fails the same way, and the device's processor number picks the PCI device.
#include <gtest/gtest.h>

#include <string>

#include "cpu/CPUDevice.h"
#include "processor_tests/RunSupport.h"
#include "processor_tests/SplitPowerPlaneTest.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

const char* const kNonSplit =
    "Incorrect Power Plane detected through Registers - F3xA0 and F3xE8.Expected = Split Plane, "
    "Actual = Non-Split Plane.";

// The index counts 32-bit registers, not bytes: offset 0xA0 / 4 = 0x28 and 0xE8 / 4 = 0x3A.
std::string Register(const char* device, const char* index, const std::string& value) {
  return std::string("<pci bus='0' device='") + device + "' function='3' register='" + index +
         "' value='" + value + "'/>";
}

// F3xA0 and F3xE8 of northbridge device `device`; an empty value leaves the register unscripted.
PlatformScope Registers(const char* device, const std::string& a0, const std::string& e8) {
  std::string pci;
  if (!a0.empty()) pci += Register(device, "0x28", a0);
  if (!e8.empty()) pci += Register(device, "0x3A", e8);
  return PlatformScope::FromText("<platform>" + pci + "</platform>");
}

class SplitPowerPlaneFixture : public testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the component scope stands before
  // the device is made, and the device outlives the test that points to it.
  ComponentScope scope;
  CPUDeviceLx32 device{"PHYSICALCPU0"};
  SplitPowerPlaneTest test{&device};
};

TEST_F(SplitPowerPlaneFixture, BothBitsMustShowTheSplitPlane) {
  struct Case {
    std::string a0;
    std::string e8;
    const char* detail;  // null: passes
  };
  // F3xA0 needs bit 8 (0x100) clear and F3xE8 needs bit 14 (0x4000) set. The expected value in the
  // detail is the actual one with just that bit corrected: 0x12345FFF becomes 0x12345eff, and
  // 0xA001 becomes 0xe001. Both registers are reported even when only one is wrong. An unscripted
  // F3xA0 reads 0xffffffff, so its expected value is 0xfffffeff.
  const Case cases[] = {
      {"0x00000000", "0x00004000", nullptr},
      {"0x00000100", "0x00004000",
       "Expected Register F3xA0=0x0 , Actual Register F3xA0=0x100, Expected Register "
       "F3xE8=0x4000 , Actual Register F3xE8=0x4000 "},
      {"0x00000000", "0x00000000",
       "Expected Register F3xA0=0x0 , Actual Register F3xA0=0x0, Expected Register F3xE8=0x4000 "
       ", Actual Register F3xE8=0x0 "},
      {"0x12345FFF", "0x0000A001",
       "Expected Register F3xA0=0x12345eff , Actual Register F3xA0=0x12345fff, Expected Register "
       "F3xE8=0xe001 , Actual Register F3xE8=0xa001 "},
      {"", "0x00004000",
       "Expected Register F3xA0=0xfffffeff , Actual Register F3xA0=0xffffffff, Expected Register "
       "F3xE8=0x4000 , Actual Register F3xE8=0x4000 "},
  };
  for (const Case& c : cases) {
    // Device 0x18 belongs to processor 0, which the fixture's device name selects.
    const PlatformScope platform = Registers("0x18", c.a0, c.e8);
    const Outcome run = RunAsCommanded(test, "retries='0'");
    const std::string what = "F3xA0=" + c.a0 + " F3xE8=" + c.e8;
    EXPECT_EQ(run.state, c.detail ? "failed" : "passed") << what;
    EXPECT_EQ(run.errorKey, c.detail ? kNonSplit : "") << what;
    EXPECT_EQ(run.errorDetail, c.detail ? c.detail : "") << what;
  }
}

TEST_F(SplitPowerPlaneFixture, ProcessorNumberSelectsTheNorthbridgeDevice) {
  struct Case {
    const char* deviceName;
    const char* pciDevice;
  };
  // The PCI device is 0x18 plus the number at the end of the name, so 7 gives 0x1F; a name without
  // a number counts as processor 0.
  const Case cases[] = {
      {"PHYSICALCPU1", "0x19"}, {"PHYSICALCPU", "0x18"}, {"PHYSICALCPU7", "0x1F"}};
  for (const Case& c : cases) {
    // Renames the device the test already points to, so the same test object follows the new
    // number.
    device.InitPrivate(c.deviceName);
    // Only the expected PCI device has registers scripted. Reading another one would give all
    // ones, whose set bit 8 in F3xA0 fails the run.
    const PlatformScope platform = Registers(c.pciDevice, "0", "0x4000");
    EXPECT_EQ(RunAsCommanded(test, "retries='0'").state, "passed") << c.deviceName;
  }
}

TEST_F(SplitPowerPlaneFixture, WithoutANorthbridgeFunctionTheRegistersReadAllOnes) {
  const BareLinuxPlatform platform;
  const Outcome run = RunAsCommanded(test);
  EXPECT_EQ(run.errorKey, kNonSplit);
  // All ones already has bit 14 set, so F3xE8 shows the same value twice and F3xA0 alone causes
  // the failure.
  EXPECT_EQ(run.errorDetail,
            "Expected Register F3xA0=0xfffffeff , Actual Register F3xA0=0xffffffff, Expected "
            "Register F3xE8=0xffffffff , Actual Register F3xE8=0xffffffff ");
}

}  // namespace
