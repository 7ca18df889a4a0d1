// When a processor device attaches the machine-check, split-power-plane and temperature tests
// (every device; the catalogue or an SMBIOS manufacturer of exactly "AMD"; the catalogue or a
// health driver), in which order, and that each class is registered for the state file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cpu/CPUDevice.h"
#include "hostapi/Persistent.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

const std::vector<std::string> kOwnTests = {"mcaTest", "splitPowerPlaneTest",
                                            "proctemperatureTest"};

// The attached tests among the three, in attach order.
std::vector<std::string> AttachedOwnTests(CPUDeviceLx32& device, bool catalog) {
  XmlObject element;
  device.AddSupportedTests(element, catalog);
  std::vector<std::string> names;
  for (const XmlObject& child : element.GetChildren()) {
    const std::string name = child.GetAttributeValue(xmldef::name);
    if (child.name == xmldef::test &&
        std::find(kOwnTests.begin(), kOwnTests.end(), name) != kOwnTests.end()) {
      names.push_back(name);
    }
  }
  return names;
}

TEST(AttachedTests, ConditionsOfTheMachineCheckPowerPlaneAndTemperatureTests) {
  struct Case {
    const char* manufacturer;
    bool health;
    bool catalog;
    std::vector<std::string> attached;
  };
  const Case cases[] = {
      {"", false, true, kOwnTests},
      {"AMD", false, false, {"mcaTest", "splitPowerPlaneTest"}},
      {"AMD", true, false, kOwnTests},
      {"Advanced Micro Devices, Inc.", false, false, {"mcaTest"}},
      {"AMD ", false, false, {"mcaTest"}},
      {"amd", false, false, {"mcaTest"}},
      {"Intel(R) Corporation", true, false, {"mcaTest", "proctemperatureTest"}},
  };
  ComponentScope scope;
  for (const Case& c : cases) {
    const PlatformScope platform = PlatformScope::FromText(std::string("<platform health='") +
                                                           (c.health ? "true" : "false") + "'/>");
    CPUDeviceLx32 device("PHYSICALCPU0");
    device.manufacturer = c.manufacturer;
    EXPECT_EQ(AttachedOwnTests(device, c.catalog), c.attached)
        << "'" << c.manufacturer << "' health " << c.health << " catalog " << c.catalog;
  }
}

TEST(AttachedTests, EachClassIsRegisteredForTheStateFile) {
  for (const char* className : {"McaTest", "SplitPowerPlaneTest", "ProcTemperatureTest"}) {
    const PersistentFactory factory = PersistentClassRegistry::FindFactory(className);
    ASSERT_NE(factory, nullptr) << className;
    const std::unique_ptr<Persistent> object(factory());
    EXPECT_EQ(object->GetRealClassName(), className);
  }
}

}  // namespace
