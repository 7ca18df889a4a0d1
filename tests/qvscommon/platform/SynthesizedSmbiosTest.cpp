// Checks the SMBIOS XML the Linux back end builds when the firmware has no tables: one processor
// structure per physical package from a sysfs and /proc fixture tree, with cache structures sized
// per package, and the choice between the firmware's tables and this synthesis.
#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"

namespace qvs::test {
namespace {

// The temporary platform is created and asked for its XML inside the return expression, so both
// steps run while sysroot is still alive and QVS_SYSROOT names the tree. The variable goes out of
// scope only once the result is built, which lets a caller go on querying the returned object
// afterwards.
XmlObject SmbiosUnder(const std::string& root) {
  ScopedEnvironment sysroot("QVS_SYSROOT", root.c_str());
  return XmlObject(MakeLinuxPlatform()->SmbiosXml());
}

// Null stands for a handle that matches nothing and also for one that matches several structures,
// so a caller's null check catches duplicate handles as well as dangling ones. Type 7 is the
// SMBIOS cache structure.
XmlObject* CacheByHandle(XmlObject& root, const std::string& handle) {
  const auto found = root.FindMatchingObjects("structure[@type='7'][@handle='" + handle + "']");
  return found.size() == 1 ? found[0] : nullptr;
}

TEST(SynthesizedSmbios, DescribesEachPhysicalPackage) {
  XmlObject root = SmbiosUnder(Fixture("sysroot/two-packages"));
  EXPECT_EQ(root.GetAttributeValue("source"), "synthesized");
  const auto processors = Structures(root, "4");
  ASSERT_EQ(processors.size(), 2u);
  // Two packages times three cache levels gives six structures; L1 data and instruction caches
  // share one structure per package.
  EXPECT_EQ(Structures(root, "7").size(), 6u);
  // The package field indexes the type 4 structures in the order the XML lists them, so these rows
  // also pin that order. The size assertion above has to come first, because the loop indexes
  // without a bounds check.
  struct Row {
    std::size_t package;
    const char* property;
    const char* value;
  };
  const Row rows[] = {
      {0, "socket", "CPU 1"},
      {1, "socket", "CPU 2"},
      {0, "family", "Other"},
      {0, "manufacturer", "Intel(R) Corporation"},
      {0, "processorVersion", "Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz"},
      {1, "cpuidStdLv1eax", "000306E4"},
      {1, "cpuidStdLv1edx", "BFEBFBFF"},
      {0, "currentSpeed", "2500"},  // cpufreq's maximum
      {1, "currentSpeed", "2400"},  // cpuinfo's "cpu MHz", rounded
      {0, "socketPopulated", "true"},
      {1, "cpuCoreCount", "2"},
      {1, "cpuCoreEnabled", "2"},
      {1, "cpuThreadCount", "4"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PropertyValue(*processors[row.package], row.property), row.value)
        << "package " << row.package << " " << row.property;
  }
  // Per package: two cores' L1 data and instruction caches, two L2s, one shared L3.
  const std::pair<const char*, const char*> caches[] = {
      {"l1cache", "128 KB"}, {"l2cache", "512 KB"}, {"l3cache", "10 MB"}};
  for (XmlObject* processor : processors) {
    // The digit in the property name doubles as the expected level: link[1] of "l2cache" is '2'.
    // Sizes are totals for the package, so 512 KB is two L2 caches of 256 KB.
    for (const auto& [link, size] : caches) {
      XmlObject* cache = CacheByHandle(root, PropertyValue(*processor, link));
      ASSERT_NE(cache, nullptr) << link;
      EXPECT_EQ(PropertyValue(*cache, "installedCacheSize"), size) << link;
      EXPECT_EQ(PropertyValue(*cache, "cacheLevel"), std::string(1, link[1])) << link;
    }
  }
}

TEST(SynthesizedSmbios, SignatureAndManufacturerFollowCpuinfo) {
  struct Case {
    const char* vendor;
    int family, model, stepping;
    const char* manufacturer;
    const char* signature;
  };
  // The signature packs the values as CPUID leaf 1 does in EAX. Family 23 exceeds 15, so it splits
  // into base F and extended 8; model 49 is 0x31, giving extended model 3 and model 1; with
  // stepping 0 that is 00830F10. Family 15 model 4 needs no extended part and gives 00000F41. The
  // last row expects a vendor string without a translation to come through unchanged as the
  // manufacturer.
  const Case cases[] = {
      {"GenuineIntel", 6, 62, 4, "Intel(R) Corporation", "000306E4"},
      {"AuthenticAMD", 23, 49, 0, "Advanced Micro Devices, Inc.", "00830F10"},
      {"AuthenticAMD", 15, 4, 1, "Advanced Micro Devices, Inc.", "00000F41"},
      {"CentaurHauls", 6, 15, 2, "CentaurHauls", "000006F2"},
  };
  for (const Case& c : cases) {
    TemporaryTree tree;
    tree.Write("sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n");
    // The blank line at the end closes the processor's record, as in a real cpuinfo. No core
    // numbers are written anywhere in this tree, yet one core is expected below.
    tree.Write("proc/cpuinfo", "processor\t: 0\nvendor_id\t: " + std::string(c.vendor) +
                                   "\ncpu family\t: " + std::to_string(c.family) +
                                   "\nmodel\t\t: " + std::to_string(c.model) +
                                   "\nstepping\t: " + std::to_string(c.stepping) + "\n\n");
    XmlObject root = SmbiosUnder(tree.Root());
    const auto processors = Structures(root, "4");
    ASSERT_EQ(processors.size(), 1u) << c.vendor;
    EXPECT_EQ(PropertyValue(*processors[0], "manufacturer"), c.manufacturer);
    EXPECT_EQ(PropertyValue(*processors[0], "cpuidStdLv1eax"), c.signature) << c.vendor;
    EXPECT_EQ(PropertyValue(*processors[0], "cpuCoreCount"), "1") << c.vendor;
  }
}

TEST(SynthesizedSmbios, FirmwareTablesWinWhenTheyDecode) {
  const std::string capture = Fixture("smbios/lab-2socket-caches/");
  struct Case {
    const char* what;
    Bytes entryPoint;
    const char* source;
  };
  // Both rows write the same DMI table and differ only in the entry point, so the entry point
  // alone decides the source. Thirty-one zero bytes carry no SMBIOS anchor.
  const Case cases[] = {
      {"firmware tables", ReadBinary(capture + "smbios_entry_point"), "firmware"},
      {"an entry point that is none", Bytes(31, 0), "synthesized"},
  };
  for (const Case& c : cases) {
    TemporaryTree tree;
    tree.Write("sys/firmware/dmi/tables/smbios_entry_point", c.entryPoint);
    tree.Write("sys/firmware/dmi/tables/DMI", ReadBinary(capture + "DMI"));
    XmlObject root = SmbiosUnder(tree.Root());
    EXPECT_EQ(root.GetAttributeValue("source"), c.source) << c.what;
  }
  // With neither firmware tables nor processor files the result is still a synthesized root
  // element, but without children: no processor is made up.
  TemporaryTree empty;
  XmlObject root = SmbiosUnder(empty.Root());
  EXPECT_EQ(root.GetAttributeValue("source"), "synthesized");
  EXPECT_TRUE(root.GetChildren().empty());
}

}  // namespace
}  // namespace qvs::test
