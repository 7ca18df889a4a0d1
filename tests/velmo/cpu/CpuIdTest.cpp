// The CPUID layer against the compiler's own CPUID intrinsics: every decoded query, the vendor
// tests, null pointers of GetCpuInfox86 and the time-stamp counter; the package counts against the
// kernel's. The expected values are this processor's own, so the suite holds on any vendor.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "cpu/CpuId.h"

namespace {

struct Leaf {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Leaf Reference(unsigned int leaf, unsigned int subleaf = 0) {
  Leaf r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

unsigned int Bits(unsigned int value, int low, int width) {
  return width == 32 ? value : (value >> low) & ((1u << width) - 1);
}

TEST(CpuId, DecodedQueriesMatchTheIntrinsics) {
  const Leaf one = Reference(1);
  const Leaf extended = Reference(0x80000001u);
  struct Case {
    const char* name;
    std::function<unsigned int()> query;
    unsigned int expected;
  };
  const Case cases[] = {
      {"max level", cpuUtilGetCpuidMaxStandardLevel, Reference(0).eax},
      {"stepping", cpuUtilGetStepping, Bits(one.eax, 0, 4)},
      {"model", cpuUtilGetModel, Bits(one.eax, 4, 4)},
      {"family", cpuUtilGetFamily, Bits(one.eax, 8, 4)},
      {"brand id", cpuUtilGetBrandID, Bits(one.ebx, 0, 8)},
      {"logical count", cpuUtilGetLogicalProcessorCount, Bits(one.ebx, 16, 8)},
      {"ext brand id", cpuUtilAmdGetExtBrandId, extended.ebx},
      {"MCA", [] { return unsigned(cpuUtilHasFeatureMCA()); }, Bits(one.edx, 14, 1)},
      {"MMX", [] { return unsigned(cpuUtilHasFeatureMMX()); }, Bits(one.edx, 23, 1)},
      {"SSE", [] { return unsigned(cpuUtilHasFeatureSSE()); }, Bits(one.edx, 25, 1)},
      {"SSE2", [] { return unsigned(cpuUtilHasFeatureSSE2()); }, Bits(one.edx, 26, 1)},
      {"HTT", [] { return unsigned(cpuUtilHasFeatureHTT()); }, Bits(one.edx, 28, 1)},
      {"long mode", [] { return unsigned(cpuUtilHasExtFeatureAA64()); }, Bits(extended.edx, 29, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.query(), c.expected) << c.name;
  if (Reference(0).eax >= 4) {
    EXPECT_EQ(cpuUtilGetCoresPerPackage(), (Bits(Reference(4, 0).eax, 26, 6) + 1) & 0xFF);
  }
}

// The kernel's own count of the first package's cores ("cpu cores") and logical processors
// ("siblings"), or 0 where /proc/cpuinfo does not say.
unsigned int CpuinfoCount(const std::string& key) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) return std::stoul(line.substr(colon + 1));
  }
  return 0;
}

TEST(CpuId, PackageCountsAgreeWithTheKernel) {
  const unsigned int cores = CpuinfoCount("cpu cores");
  const unsigned int siblings = CpuinfoCount("siblings");
  if (cores == 0 || siblings == 0) GTEST_SKIP() << "/proc/cpuinfo gives no package counts";
  const CpuidPackageCounts counts = cpuUtilGetPackageCounts();
  EXPECT_EQ(counts.cores, cores);
  EXPECT_EQ(counts.logical, siblings);
}

TEST(CpuId, VendorTextAndTests) {
  const Leaf zero = Reference(0);
  char vendor[13] = {};
  std::memcpy(vendor, &zero.ebx, 4);
  std::memcpy(vendor + 4, &zero.edx, 4);
  std::memcpy(vendor + 8, &zero.ecx, 4);
  EXPECT_EQ(CPUIDGetProcText(), vendor);
  EXPECT_EQ(cpuUtilIsIntel(), std::strcmp(vendor, "GenuineIntel") == 0);
  EXPECT_EQ(cpuUtilIsAmd(), std::strcmp(vendor, "AuthenticAMD") == 0);
  EXPECT_FALSE(cpuUtilIsIntel() && cpuUtilIsAmd());

  char buffer[13];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(cpuUtilBrandIndex(buffer), 0);
  EXPECT_EQ(buffer[12], '#') << "no terminator is written";
}

TEST(CpuId, EveryCombinationOfNullPointersStoresOnlyThroughTheOthers) {
  const Leaf expected = Reference(1);
  for (unsigned int present = 0; present < 16; ++present) {
    std::uint32_t eax = 1, ebx = 0xDEAD0001, ecx = 0, edx = 0xDEAD0003;
    const std::uint32_t before[4] = {eax, ebx, ecx, edx};
    // Without the EAX pointer no leaf is loaded: only check that nothing else is written.
    GetCpuInfox86(present & 1 ? &eax : nullptr, present & 2 ? &ebx : nullptr,
                  present & 4 ? &ecx : nullptr, present & 8 ? &edx : nullptr);
    const std::uint32_t after[4] = {eax, ebx, ecx, edx};
    const unsigned int wanted[4] = {expected.eax, expected.ebx, expected.ecx, expected.edx};
    for (int r = 0; r < 4; ++r) {
      if (!(present & (1u << r))) {
        EXPECT_EQ(after[r], before[r]) << "register " << r << " of combination " << present;
      } else if (present & 1) {
        // APIC ids in EBX differ between processors; the other fields do not.
        const unsigned int mask = r == 1 ? 0x00FFFFFFu : 0xFFFFFFFFu;
        EXPECT_EQ(after[r] & mask, wanted[r] & mask) << "register " << r;
      }
    }
  }
}

TEST(CpuId, TimeStampCounterAdvances) {
  const std::uint64_t first = cpuUtilReadTSC();
  const std::uint64_t second = cpuUtilReadTSC();
  EXPECT_GT(second, first);
}

}  // namespace
