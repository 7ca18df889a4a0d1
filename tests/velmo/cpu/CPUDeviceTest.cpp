// The processor device: its identification rows and when each appears, pinning a thread to its
// processor, and what a copy or a restored device keeps. Vendor-dependent rows are checked against
// this processor's own CPUID answers.
#include <gtest/gtest.h>

#include <sstream>

#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Tests work on one processor device filled with known values and compare its identification rows,
// its pinning and its copies with them. Each test puts up the platform description it needs,
// because the same device shows different rows under different run modes. Where a row depends on
// the vendor, the expectation is worked out from the processor the test runs on, so the tests hold
// on Intel, AMD and other machines.
class CPUDeviceFixture : public testing::Test {
 protected:
  CPUDeviceFixture() {
    device.installed = true;
    device.discovered = true;
    device.speedText = "2.40 Ghz";
    device.family = 15;
    device.stepping = 6;
    device.htSupported = true;
    // Identification makes one row of this structure: its name, l2cache, with the inner
    // installedCacheSize, 512 KB, as the value.
    XmlObject cache(
        "<structure type='7' name='l2cache' caption='L2 Cache'>"
        "<property name='installedCacheSize' value='512 KB'/></structure>");
    device.caches.push_back(cache);
  }

  // name -> {value, techDetail}
  std::map<std::string, std::pair<std::string, bool>> Rows(bool catalog = false) {
    XmlObject element;
    device.DoID(element, catalog);
    std::map<std::string, std::pair<std::string, bool>> rows;
    for (const XmlObject& child : element.GetChildren()) {
      if (child.name != xmldef::property) continue;
      // Keyed by name, so the order of the rows is lost, and of two rows with the same name only
      // the last would remain. For techDetail only its presence is noted, not its value.
      rows[child.GetAttributeValue(xmldef::name)] = {child.GetAttributeValue(xmldef::value),
                                                     child.HasAttribute(xmldef::techDetail)};
    }
    return rows;
  }

  // Declared ahead of the device, whose constructor takes its name from the current component.
  ComponentScope scope;
  CPUDeviceLx32 device{"PHYSICALCPU0"};
};

TEST_F(CPUDeviceFixture, IdentificationRowsAndTheirTechDetail) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  const auto rows = Rows();
  const bool knownVendor = cpuUtilIsIntel() || cpuUtilIsAmd();
  EXPECT_EQ(rows.at("speed").first, "2.40 Ghz");
  // Family 15 is shown in hexadecimal as "f", and the stepping 6 set by the fixture is padded to
  // four digits.
  EXPECT_EQ(rows.at("family").first, "f");
  EXPECT_EQ(rows.at("steppingID").first, "0006");
  EXPECT_EQ(rows.at("ExternalClock").first, "0 MHz");
  EXPECT_EQ(rows.at("installed").first, "Yes");
  EXPECT_EQ(rows.at("l2cache").first, "512 KB");
  EXPECT_EQ(rows.count("LogicalProcessors"), 0u) << "factory rows only in factory mode";
  EXPECT_EQ(rows.count("supportedProcessor"), 0u);
  EXPECT_EQ(rows.count("virtualProcs"), knownVendor ? 1u : 0u);
  EXPECT_EQ(rows.count("x8632bit"), knownVendor ? 1u : 0u);
  EXPECT_EQ(rows.count("AMDextendedBrandID"), cpuUtilIsAmd() ? 1u : 0u);
  // Walks the rows that are present, so a vendor without virtualProcs passes too, while any other
  // row that carried techDetail would fail.
  for (const auto& [name, row] : rows) {
    const bool detailed = name == "family" || name == "model" || name == "numberOfCores" ||
                          name == "virtualProcs" || name == "steppingID";
    EXPECT_EQ(row.second, detailed) << name;
  }
}

TEST_F(CPUDeviceFixture, RunModeFlagsSwitchTheFactoryAndBootMediumRows) {
  {
    const PlatformScope platform = PlatformScope::FromText("<platform factory='true'/>");
    const auto rows = Rows();
    // The fixture sets neither value. The rows appear all the same, with what an untouched device
    // holds.
    EXPECT_EQ(rows.at("LogicalProcessors").first, "0");
    EXPECT_EQ(rows.at("supportedProcessor").first, "No");
  }
  // Without a known vendor the virtualProcs row is missing in every mode, so its absence under
  // diagsCD below would prove nothing.
  if (!cpuUtilIsIntel() && !cpuUtilIsAmd()) GTEST_SKIP() << "no hyperthreading row on this vendor";
  // Hyperthreading is supported but switched off, which Intel reports as "Disabled". On AMD the
  // row says "Not Applicable".
  device.htEnabled = false;
  {
    const PlatformScope platform = PlatformScope::FromText("<platform/>");
    EXPECT_EQ(Rows().at("virtualProcs").first, cpuUtilIsIntel() ? "Disabled" : "Not Applicable");
  }
  const PlatformScope platform = PlatformScope::FromText("<platform diagsCD='true'/>");
  EXPECT_EQ(Rows().count("virtualProcs"), 0u);
}

TEST_F(CPUDeviceFixture, UnpopulatedSocketOutsideTheCatalogAddsNothing) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  device.installed = false;
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(Rows(true).empty()) << "the catalogue describes it anyway";
  EXPECT_EQ(Rows(true).count("installed"), 0u);
}

TEST_F(CPUDeviceFixture, ProcessorNumberComesFromTheName) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  // The digit in the argument is not used: with no device in the component's set the new one
  // becomes number 0, not 2. The fixture's own device does not count, as it was never inserted.
  EXPECT_EQ(CPUDeviceLx32("PHYSICALCPU2").processorNumber, 0) << "named PHYSICALCPU0";
  // This device is itself named PHYSICALCPU0 in spite of its argument, and with it in the set the
  // next one becomes number 1.
  scope.component.devices.insert(new CPUDeviceLx32("PHYSICALCPU5"));
  EXPECT_EQ(CPUDeviceLx32("PHYSICALCPU2").processorNumber, 1) << "named PHYSICALCPU1";
  scope.component.buildingCatalog = true;
  EXPECT_EQ(CPUDeviceLx32("PHYSICALCPU2").processorNumber, 0) << "PHYSICALCPU has no digit";
  EXPECT_EQ(device.GetClassName(), "CPU");
  EXPECT_EQ(device.family, static_cast<std::uint8_t>(15)) << "set by the fixture";
  // A new device takes its family from the processor it runs on, so the 15 above comes from the
  // fixture alone.
  EXPECT_EQ(CPUDeviceLx32("X").family, cpuUtilGetFamily());
}

TEST_F(CPUDeviceFixture, PinningCases) {
  struct Case {
    const char* affinity;
    int linear;
    std::int32_t processor;
    bool pinned;
  };
  const Case cases[] = {
      {"available='false'", 0, 0, true},           // not supported: runs unpinned
      {"mask='0'", 0, 0, false},                   // nothing can be scheduled
      {"mask='0x3'", -1, 0, false},                // no linear number filed
      {"mask='0x1'", 1, 1, false},                 // the processor is not available
      {"mask='0x3'", 1, 1, true},                  // pinned
      {"mask='0x3' currentCpu='0'", 1, 1, false},  // the pin did not take: mask given back
  };
  for (const Case& c : cases) {
    const PlatformScope platform =
        PlatformScope::FromText(std::string("<platform><affinity ") + c.affinity + "/></platform>");
    // Every case starts from the full available mask, so that a pin left by the case before does
    // not count as this one's.
    dvmSetTaskAffinity(dvmGetCpuAvailMask());
    const std::uint32_t before = dvmGetTaskAffinity();
    // Set by hand, because the fixture built the device before this case's platform was in force.
    device.affinityAvailable = before != 0;
    device.processorNumber = c.processor;
    // Maps the processor's number to its bit in the affinity mask. A value of -1 stands for no
    // entry.
    LinearProcNumber[c.processor] = c.linear;
    EXPECT_EQ(device.SetAffinity(), c.pinned) << c.affinity;
    // Success alone does not mean that the thread moved: the first case returns true and leaves
    // the mask as it was.
    const bool moved = c.pinned && dvmCheckAffinityAvailability();
    // For linear number 1 the pinned mask is 1 << 1 = 2. Otherwise the mask must equal the one
    // before the call. The shift is worked out only for a real pin, so the -1 of the third case is
    // never used.
    EXPECT_EQ(dvmGetTaskAffinity(), moved ? 1u << c.linear : before) << c.affinity;
  }
}

TEST_F(CPUDeviceFixture, UnreadableTaskAffinityMeansPinningIsUnavailable) {
  const PlatformScope platform =
      PlatformScope::FromText("<platform><affinity readable='false'/></platform>");
  EXPECT_FALSE(CPUDeviceLx32("PHYSICALCPU0").affinityAvailable);
  // The fixture's device was built before this platform took effect, so the flag that the
  // constructor found for the new device is set on it by hand.
  device.affinityAvailable = false;
  EXPECT_FALSE(device.SetAffinity());
}

TEST_F(CPUDeviceFixture, CopiesAndRestoredDevicesForgetSocketManufacturerAndHtSupport) {
  device.manufacturer = "Intel(R) Corporation";
  device.socketDesignation = "CPU1";
  std::ostringstream bytes;
  optstream out(bytes);
  // Written through a pointer, the object carries its class name, which lets the reader create the
  // right class from the stream alone.
  out << static_cast<const Persistent*>(&device);
  std::istringstream in(bytes.str());
  iptstream reader(in);
  Persistent* read = nullptr;
  reader >> read;
  std::unique_ptr<Persistent> restored(read);
  std::unique_ptr<Persistent> copy(device.CreateCopy());
  CPUDeviceLx32 assigned;
  // Filled beforehand, so the empty values expected below show that assignment clears these fields
  // and does not merely skip them.
  assigned.manufacturer = "stale";
  assigned.socketDesignation = "stale";
  assigned.htSupported = true;
  assigned.CopyFromPointer(&device);
  for (const Persistent* object :
       {restored.get(), copy.get(), static_cast<Persistent*>(&assigned)}) {
    const auto* cpu = dynamic_cast<const CPUDeviceLx32*>(object);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->manufacturer, "");
    EXPECT_EQ(cpu->socketDesignation, "");
    EXPECT_FALSE(cpu->htSupported);
    EXPECT_EQ(cpu->speedText, "2.40 Ghz");
    EXPECT_EQ(cpu->stepping, 6u);
    ASSERT_EQ(cpu->caches.size(), 1u);
    EXPECT_EQ(cpu->caches[0].GetProperty("installedCacheSize"), "512 KB");
  }
  if (cpuUtilIsIntel()) {
    const PlatformScope platform = PlatformScope::FromText("<platform/>");
    XmlObject element;
    dynamic_cast<CPUDeviceLx32&>(*restored).DoID(element, false);
    // The fixture's device supports hyperthreading, but the restored one has lost that fact and
    // reports it as not supported.
    EXPECT_EQ(element.GetProperty("virtualProcs"), "Not Supported");
  }
}

// The processor fields' part of a state file, byte by byte, so that files written before keep
// reading the same: integers little-endian in their own width, flags one byte, texts and lists
// after a 4-byte count, hyperthreading's enabled flag twice.
TEST(CPUDeviceStateFile, ProcessorFieldsKeepTheirLayout) {
  CPUDeviceLx32 device;
  device.speedText = "S";
  device.processorNumber = 2;
  device.family = 0x0F;
  device.model = 0x3E;
  device.stepping = 4;
  device.speedMHz = 2400;
  device.affinityAvailable = true;
  device.installed = true;
  device.savedAffinityMask = 0x0F;
  device.affinityMask = 0x04;
  device.htEnabled = true;
  device.processorVersion = "V";
  device.externalClock = 100;
  device.discovered = true;
  device.logicalProcessors = 16;
  device.supportedProcessor = true;
  device.numberOfCores = 8;
  device.manufacturer = "not written";
  device.socketDesignation = "not written";
  device.htSupported = true;
  std::ostringstream bytes;
  optstream out(bytes);
  out << static_cast<const Persistent&>(device);
  // Built from single values because the zero bytes would end a plain text literal early. The
  // speed 2400 is 0x0960, written low byte first as 0x60, 0x09. The affinitySet byte is 0 because
  // the test never sets that field.
  const std::string expected{1,    0,    0, 0, 'S',  // speedText
                             0,    0,    0, 0,       // caches: none
                             2,    0,    0, 0,       // processorNumber
                             0x0F, 0x3E,             // family, model
                             4,    0,    0, 0,       // stepping
                             0x60, 0x09,             // speedMHz 2400
                             1,    0,    1,          // affinityAvailable, affinitySet, installed
                             0x0F, 0,    0, 0,       // savedAffinityMask
                             0x04, 0,    0, 0,       // affinityMask
                             1,                      // htEnabled
                             1,    0,    0, 0, 'V',  // processorVersion
                             100,  0,                // externalClock
                             1,                      // discovered
                             16,   0,                // logicalProcessors
                             1,                      // supportedProcessor
                             8,    0,                // numberOfCores
                             1};                     // htEnabled again
  const std::string written = bytes.str();
  ASSERT_GE(written.size(), expected.size());
  // Only the end of the output is compared. What is written ahead of the processor fields is not
  // pinned down here.
  EXPECT_EQ(written.substr(written.size() - expected.size()), expected);
  // Searches the whole output, so the two texts may not turn up ahead of the processor fields
  // either.
  EXPECT_EQ(written.find("not written"), std::string::npos);
}

}  // namespace
