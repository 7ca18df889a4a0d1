// Processor discovery on scripted platforms: one device per populated socket, names, captions,
// descriptions, speed texts, caches, the linear processor table and hyperthreading. Expected values
// that depend on the processor running the suite are computed from its CPUID answers.
#include <gtest/gtest.h>

#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "cpu/Discovery.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Whether CPUID makes this machine multi-core, which allows the AMD core-count prefixes.
bool CpuidSaysMultiCore() {
  // Intel processors are asked only at a maximum standard level of 4 or more, AMD ones at any
  // nonzero level. Every other vendor counts as single-core here, whatever cpuUtilGetPackageCounts
  // returns.
  const unsigned int level = cpuUtilGetCpuidMaxStandardLevel();
  const bool asked = (cpuUtilIsIntel() && level >= 4) || (cpuUtilIsAmd() && level != 0);
  return asked && cpuUtilGetPackageCounts().cores > 1;
}

// Both count properties get the same number, so the outcome does not depend on whether the enabled
// or the installed cores are read.
std::string Opteron(const std::string& handle, int cores) {
  const std::string count = std::to_string(cores);
  return ProcessorStructure(handle,
                            "family=Opteron;manufacturer=AMD;currentSpeed=3100;"
                            "socketPopulated=true;cpuCoreCount=" +
                                count + ";cpuCoreEnabled=" + count);
}

// Tests build a PlatformScope first and then call Discover, because discovery reads the platform
// in force at that moment. The component in scope lives for the whole test, so devices found on
// one platform stay in its set until they are purged.
class Discovery : public testing::Test {
 protected:
  // Runs discovery into the component's own set and lists the result in the set's order, so index
  // 0 is the device with the lowest number. The pointers are borrowed from the set and must not be
  // used after PurgeDevices. A device of another class would show up as a null entry.
  std::vector<CPUDevice*> Discover() {
    CPUDiscovery(scope.component.devices);
    std::vector<CPUDevice*> found;
    for (Device* device : scope.component.devices)
      found.push_back(dynamic_cast<CPUDevice*>(device));
    return found;
  }
  ComponentScope scope;
};

TEST_F(Discovery, TwoPopulatedSingleCoreSocketsGiveTwoDevices) {
  const PlatformScope platform = PlatformScope::FromFixture("two-sockets.xml");
  const std::vector<CPUDevice*> devices = Discover();
  ASSERT_EQ(devices.size(), 2u);
  // Device names count from 0 while the captions count packages and sockets from 1, so
  // PHYSICALCPU0 belongs to Package 1.
  EXPECT_EQ(devices[0]->name, "PHYSICALCPU0");
  EXPECT_EQ(devices[1]->name, "PHYSICALCPU1");
  EXPECT_EQ(devices[0]->caption, "Processor Package 1 (Socket 1, Core = 1)");
  EXPECT_EQ(devices[1]->caption, "Processor Package 2 (Socket 2, Core = 1)");
  EXPECT_EQ(devices[0]->description, "Intel(R) Corporation Xeon Processor");
  EXPECT_EQ(devices[0]->speedText, "2.40 Ghz");
  EXPECT_EQ(devices[0]->speedMHz, 2400);
  EXPECT_EQ(devices[0]->externalClock, 100);
  EXPECT_EQ(devices[0]->stepping, 4u) << "the SMBIOS signature's stepping";
  EXPECT_EQ(devices[1]->socketDesignation, "CPU2");
  EXPECT_TRUE(devices[0]->installed && devices[0]->discovered && devices[0]->supportedProcessor);
  // The table is indexed by device number and holds a logical processor. Slots without a device
  // must read -1, so the loop also catches entries left behind by an earlier test.
  EXPECT_EQ(LinearProcNumber[0], 0);
  EXPECT_EQ(LinearProcNumber[1], 1);
  for (int i = 2; i < kLinearProcSlots; ++i) EXPECT_EQ(LinearProcNumber[i], -1) << i;

  // The size is asserted first because the next lines index both entries. The L1 cache is expected
  // before the L2 cache.
  ASSERT_EQ(devices[1]->caches.size(), 2u);
  EXPECT_EQ(devices[1]->caches[0].GetAttributeValue("name"), "l1cache");
  EXPECT_EQ(devices[1]->caches[1].GetAttributeValue("caption"), "L2 Cache");
  EXPECT_EQ(devices[1]->caches[1].GetProperty("installedCacheSize"), "256 KB");
}

// The captured table gives the populated package 8 cores and 8 threads: its own record decides,
// not the CPUID of the machine running the suite.
TEST_F(Discovery, UnpopulatedFirstSocketGivesOneDevice) {
  const PlatformScope platform = PlatformScope::FromFixture("unpopulated-first.xml");
  const std::vector<CPUDevice*> devices = Discover();
  ASSERT_EQ(devices.size(), 1u);
  // The name counts only the devices made, but the caption keeps the position among all sockets:
  // the second socket's processor is PHYSICALCPU0 and still Package 2, Socket 2.
  EXPECT_EQ(devices[0]->name, "PHYSICALCPU0");
  EXPECT_EQ(devices[0]->caption, "Processor Package 2 (Socket 2, Core = 8)");
  EXPECT_EQ(devices[0]->numberOfCores, 8);
  EXPECT_EQ(devices[0]->logicalProcessors, 8);
  EXPECT_EQ(LinearProcNumber[0], 0);
  EXPECT_EQ(LinearProcNumber[1], -1);
}

// Covers both sources of a description. A family of Unknown or Other says nothing useful, so the
// CPUID vendor text is used, while a real family is joined with the manufacturer and, on a
// multi-core machine, a core-count prefix.
TEST_F(Discovery, DescriptionRules) {
  const bool prefixed = CpuidSaysMultiCore();
  const std::string vendor = CPUIDGetProcText();
  // The manufacturer goes in front only when the vendor text names neither Intel nor AMD.
  // GenuineIntel gives "GenuineIntel Processor"; a text without either name gives "Acme", the text
  // and "Processor".
  const std::string vendorDescription =
      vendor.find("Intel") == std::string::npos && vendor.find("AMD") == std::string::npos
          ? "Acme " + vendor + " Processor"
          : vendor + " Processor";
  struct Case {
    std::string structures;
    std::string description;
  };
  const Case cases[] = {
      {ProcessorStructure("0x0400",
                          "family=Unknown;manufacturer=Acme;socketPopulated=true;"
                          "cpuCoreCount=1;cpuCoreEnabled=1"),
       vendorDescription},
      {ProcessorStructure("0x0400",
                          "family=Other (3);manufacturer=Acme;socketPopulated=true;"
                          "cpuCoreCount=1;cpuCoreEnabled=1"),
       vendorDescription},
      {Opteron("0x0400", 2),
       prefixed ? "Dual-core AMD Opteron Processor" : "AMD Opteron Processor"},
      {Opteron("0x0400", 4),
       prefixed ? "Quad-core AMD Opteron Processor" : "AMD Opteron Processor"},
      // Three cores choose no prefix: the description keeps the blank before the empty one.
      {Opteron("0x0400", 3), prefixed ? " AMD Opteron Processor" : "AMD Opteron Processor"},
  };
  for (const Case& c : cases) {
    // Each case gets its own scripted platform, which has to be in place before Discover runs and
    // lasts until the end of the loop body.
    const PlatformScope platform = PlatformScope::FromText(PlatformText(c.structures));
    const std::vector<CPUDevice*> devices = Discover();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->description, c.description);
    // The component outlives the loop body, so the set is emptied here to let the next case's
    // single-device check count only its own device.
    scope.component.PurgeDevices();
  }
}

// One platform holds a socket for each case, so a count that leaked from one package to the next
// would show. The records differ in which count properties they carry, down to one that carries
// none.
TEST_F(Discovery, EachPackageTakesItsCountsFromItsOwnRecord) {
  const CpuidPackageCounts cpuid = cpuUtilGetPackageCounts();
  const bool counted = (cpuUtilIsIntel() && cpuUtilGetCpuidMaxStandardLevel() >= 4) ||
                       (cpuUtilIsAmd() && cpuUtilGetCpuidMaxStandardLevel() != 0);
  // The fallback for a record without counts: CPUID's cores if this processor can be asked and
  // answers with a nonzero number, otherwise 1.
  const unsigned int cpuidCores = counted && cpuid.cores != 0 ? cpuid.cores : 1;
  struct Case {
    const char* counts;
    unsigned int cores;
    unsigned int logical;  // 0: whatever CPUID says for the machine
  };
  const Case cases[] = {
      {"cpuCoreCount=8;cpuCoreEnabled=8;cpuThreadCount=16", 8, 16},
      {"cpuCoreCount=12;cpuCoreEnabled=12;cpuThreadCount=24", 12, 24},
      {"cpuCoreCount=12;cpuCoreEnabled=10;cpuThreadCount=20", 10, 20},  // enabled cores first
      {"cpuCoreCount=6;cpuCoreEnabled=0;cpuThreadCount=6", 6, 6},       // else the core count
      {"", cpuidCores, 0},                                              // no counts: CPUID's
  };
  std::string structures;
  int handle = 0x400;
  for (const Case& c : cases) {
    // Every structure needs a handle of its own; counting up from 0x400 gives "0x0400" to "0x0404"
    // for the five cases.
    structures += ProcessorStructure(strprintf("0x%04X", handle++),
                                     std::string("family=Xeon;socketPopulated=true;") + c.counts);
  }
  const PlatformScope platform = PlatformScope::FromText(PlatformText(structures));
  const std::vector<CPUDevice*> devices = Discover();
  ASSERT_EQ(devices.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Devices come out in the order of the structures, so device i belongs to case i and its
    // socket number is i + 1. The third case is therefore expected as "Processor Package 3 (Socket
    // 3, Core = 10)".
    const int socket = static_cast<int>(i) + 1;
    EXPECT_EQ(devices[i]->numberOfCores, c.cores) << c.counts;
    EXPECT_EQ(devices[i]->caption,
              strprintf("Processor Package %d (Socket %d, Core = %u)", socket, socket, c.cores));
    // Without a thread count in the record, the logical count depends on the machine running the
    // suite, so it is not compared.
    if (c.logical != 0) {
      EXPECT_EQ(devices[i]->logicalProcessors, c.logical) << c.counts;
    }
  }
}

TEST_F(Discovery, CoreCountPrefixFollowsThePackagesOwnCount) {
  // On such a processor no prefix is written at all, and the expected texts below could not
  // appear.
  if (!CpuidSaysMultiCore()) GTEST_SKIP() << "this processor reports a single core per package";
  const PlatformScope platform =
      PlatformScope::FromText(PlatformText(Opteron("0x0400", 2) + Opteron("0x0401", 3)));
  const std::vector<CPUDevice*> devices = Discover();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->description, "Dual-core AMD Opteron Processor");
  EXPECT_EQ(devices[1]->description, " AMD Opteron Processor") << "no prefix carried over";
  EXPECT_EQ(devices[1]->caption, "Processor Package 2 (Socket 2, Core = 3)");
  EXPECT_EQ(devices[1]->numberOfCores, 3);
}

// The two structures differ only in handle and in the capital letter. That one device remains is
// not enough, so the caption's "Socket 2" shows that it is the lower-case one.
TEST_F(Discovery, OnlyTheExactTextTrueMeansPopulated) {
  const PlatformScope platform = PlatformScope::FromText(
      PlatformText(ProcessorStructure("0x0400", "family=Xeon;socketPopulated=True") +
                   ProcessorStructure("0x0401", "family=Xeon;socketPopulated=true")));
  const std::vector<CPUDevice*> devices = Discover();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->socketDesignation, "");
  EXPECT_NE(devices[0]->caption.find("Socket 2"), std::string::npos);
}

// The processor refers to handles 0x0701 and 0x0702, and the table holds 0x0701 and 0x0799. Only
// 0x0701 is on both sides, so neither the dangling L3 reference nor the unreferenced structure
// adds a cache.
TEST_F(Discovery, OnlyCachesWhoseHandleMatchesAreAttached) {
  const std::string cache =
      "<structure type='7' handle='0x0701'><property name='installedCacheSize' value='1 MB'/>"
      "</structure><structure type='7' handle='0x0799'/>";
  const PlatformScope platform = PlatformScope::FromText(
      PlatformText(ProcessorStructure("0x0400",
                                      "family=Xeon;socketPopulated=true;l2cache=0x0701;"
                                      "l3cache=0x0702") +
                   cache));
  const std::vector<CPUDevice*> devices = Discover();
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(devices[0]->caches.size(), 1u);
  // The cache structure does not state its level. The caption follows from the processor property
  // that held the handle, here l2cache.
  EXPECT_EQ(devices[0]->caches[0].GetAttributeValue("caption"), "L2 Cache");
}

TEST_F(Discovery, NoProcessorStructureGivesNoDevice) {
  const PlatformScope platform = PlatformScope::FromText(PlatformText(""));
  EXPECT_TRUE(Discover().empty());
}

TEST(SpeedText, BelowAndAboveOneGigahertz) {
  // The unit changes above 1000, not at it. Larger values are divided by 1000 and rounded to two
  // decimals, so 2999 becomes 3.00 and 12345 becomes 12.35.
  const std::pair<unsigned int, const char*> cases[] = {
      {0, "0 MHz"},       {1000, "1000 MHz"}, {1001, "1.00 Ghz"}, {1050, "1.05 Ghz"},
      {2394, "2.39 Ghz"}, {2995, "3.00 Ghz"}, {2999, "3.00 Ghz"}, {12345, "12.35 Ghz"}};
  for (const auto& [speed, text] : cases) EXPECT_EQ(SpeedText(speed), text) << speed;
}

TEST(StringToValue, ParsesOrKeepsTheValue) {
  std::uint16_t small = 7;
  // The order of these checks matters: this call replaces the initial 7 with 2400, and the failing
  // calls after it must hand back that 2400. Empty text and "x" are no numbers, and 70000 exceeds
  // the 65535 a 16-bit target can hold.
  EXPECT_EQ(StringParseUtility::StringToValue(std::string("2400"), small, 10), 2400);
  EXPECT_EQ(StringParseUtility::StringToValue(std::string(""), small, 10), 2400);
  EXPECT_EQ(StringParseUtility::StringToValue(std::string("x"), small, 10), 2400);
  EXPECT_EQ(StringParseUtility::StringToValue(std::string("70000"), small, 10), 2400);
  std::uint32_t word = 0;
  // The last argument is the base. Leading zeros are accepted in base 16, and "17" in base 8 is 1
  // * 8 + 7 = 15.
  EXPECT_EQ(StringParseUtility::StringToValue(std::string("000306E4"), word, 16), 0x306E4u);
  EXPECT_EQ(StringParseUtility::StringToValue(std::string("17"), word, 8), 15u);
}

TEST(Hyperthreading, DecidedByTheHealthDriverOrTheSchedulableCount) {
  CpuTopology topology;
  topology.htSupported = true;
  topology.logicalPerPackage = 4;
  struct Case {
    const char* attributes;
    const char* mask;
    bool enabled;
  };
  // With health='false' the affinity mask decides: for 4 logical processors per package and the
  // argument 2, eight schedulable processors (0xFF) mean enabled and four (0x0F) do not. With
  // health='true' the hyperthreading attribute decides, even where the mask suggests the opposite.
  const Case cases[] = {{"health='false'", "0xFF", true},
                        {"health='false'", "0x0F", false},
                        {"health='true' hyperthreading='false'", "0xFF", false},
                        {"health='true' hyperthreading='true'", "0x0F", true}};
  for (const Case& c : cases) {
    const PlatformScope platform = PlatformScope::FromText(
        PlatformText("", std::string("<affinity mask='") + c.mask + "'/>", c.attributes));
    EXPECT_EQ(HyperthreadingEnabled(topology, 2), c.enabled) << c.attributes << " " << c.mask;
  }
  // A processor without hyperthreading support is never reported as enabled, not even when the
  // health driver says yes.
  topology.htSupported = false;
  const PlatformScope platform =
      PlatformScope::FromText(PlatformText("", "", "health='true' hyperthreading='true'"));
  EXPECT_FALSE(HyperthreadingEnabled(topology, 2));
}

}  // namespace
