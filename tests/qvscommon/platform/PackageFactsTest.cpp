// The processor package facts the Linux back end reads for the host's reports: identity numbers,
// brand and microcode of each package from its first logical processor, the microcode from sysfs
// where cpuinfo has none, and nothing from a scripted platform, whose file describes another
// machine than the kernel's.
#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "hostapi/HostFacts.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace qvs::test {
namespace {

std::vector<dvmPackageFacts> FactsUnder(const std::string& root) {
  ScopedEnvironment sysroot("QVS_SYSROOT", root.c_str());
  return MakeLinuxPlatform()->PackageFacts();
}

TEST(PackageFacts, EachPackageFromItsFirstProcessor) {
  const auto facts = FactsUnder(Fixture("sysroot/two-packages"));
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].package, 0);
  EXPECT_EQ(facts[0].cpus, (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(facts[1].cpus, (std::vector<int>{2, 3, 6, 7}));
  EXPECT_EQ(facts[1].vendor, "GenuineIntel");
  EXPECT_EQ(facts[1].family, 6u);
  EXPECT_EQ(facts[1].model, 62u);
  EXPECT_EQ(facts[1].stepping, 4u);
  EXPECT_EQ(facts[1].brand, "Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz");
  EXPECT_EQ(facts[1].microcode, "0x42e");
}

// A kernel that gives no microcode line (and no numbers) leaves them unknown, not zero; sysfs
// still gives the microcode.
TEST(PackageFacts, MicrocodeFromSysfsAndUnknownNumbersStayUnknown) {
  TemporaryTree tree;
  tree.Write("proc/cpuinfo", "processor\t: 0\nvendor_id\t: AuthenticAMD\n");
  tree.Write("sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n");
  tree.Write("sys/devices/system/cpu/cpu0/microcode/version", "0x8701021\n");
  const auto facts = FactsUnder(tree.Root());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].microcode, "0x8701021");
  EXPECT_FALSE(facts[0].family.has_value());
  EXPECT_EQ(facts[0].brand, "");
}

TEST(PackageFacts, AScriptedPlatformHasNone) {
  ScopedPlatform scripted(LoadScriptedPlatform(Fixture("platforms/two-sockets.xml")));
  EXPECT_TRUE(dvmGetPackageFacts().empty());
}

}  // namespace
}  // namespace qvs::test
