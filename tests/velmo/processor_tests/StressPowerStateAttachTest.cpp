// Every processor device attaches the stress test sixth and the power state test eighth, around
// the machine-check test, in the catalogue and in identification alike, each with its trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu/CPUDevice.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

std::vector<std::string> AttachedTests(CPUDeviceLx32& device, bool catalog) {
  XmlObject element;
  device.AddSupportedTests(element, catalog);
  std::vector<std::string> names;
  for (const XmlObject& child : element.GetChildren()) {
    // The element may hold children other than tests; only test names are kept, in the order they
    // were attached.
    if (child.name == xmldef::test) names.push_back(child.GetAttributeValue(xmldef::name));
  }
  return names;
}

TEST(AttachedTests, StressAndPowerStateTestsStandAroundTheMachineCheckTest) {
  ComponentScope scope;
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  for (const bool catalog : {true, false}) {
    // A new device for each mode, so tests attached in the first round cannot satisfy the second.
    CPUDeviceLx32 device("PHYSICALCPU0");
    EnableDebugOutput(true);
    // The capture spans just the attaching, and debug output is switched off again before the
    // first assertion that could leave the test early.
    testing::internal::CaptureStderr();
    const std::vector<std::string> names = AttachedTests(device, catalog);
    const std::string trace = testing::internal::GetCapturedStderr();
    EnableDebugOutput(false);
    const std::vector<std::string> expected = {"stressTest", "mcaTest", "powerStateTest"};
    const auto stress = std::find(names.begin(), names.end(), "stressTest");
    ASSERT_NE(stress, names.end()) << "catalog " << catalog;
    // Compares three neighbouring names starting at the stress test, so a test slipped in between
    // or a changed order fails.
    EXPECT_EQ(std::vector<std::string>(stress, std::min(stress + 3, names.end())), expected)
        << "catalog " << catalog;
    EXPECT_NE(trace.find("CPU device: adding StressTest\n"), std::string::npos);
    EXPECT_NE(trace.find("CPU device: adding Power State Test\n"), std::string::npos);
    // Shows that the stress test was also attached to the device and not merely listed in the
    // element.
    EXPECT_NE(device.FindTest("stressTest"), nullptr);
  }
}

}  // namespace
