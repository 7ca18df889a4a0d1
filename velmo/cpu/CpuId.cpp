/*
 * Runs CPUID and the time-stamp counter and turns raw registers into vendor checks, bit fields and
 * package counts. Every CPUID query passes through GetCpuInfox86, mostly by way of Cpuid and Bits.
 * For the package counts, three sources are tried in turn, and a result with zero cores means that
 * a source has no answer.
 */
#include "cpu/CpuId.h"

#include <cstring>

namespace {

struct Registers {
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};

// The sub-leaf goes in through ECX, which must be set even for leaves that ignore it, because
// others select their data by it.
Registers Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  Registers r{leaf, 0, subleaf, 0};
  GetCpuInfox86(&r.eax, &r.ebx, &r.ecx, &r.edx);
  return r;
}

unsigned int Bits(std::uint32_t value, unsigned int lowBit, unsigned int width) {
  // The mask is computed in 64 bits so that a width of 32 works: 2^32 - 1 keeps the whole
  // register, where a 32-bit shift by 32 would be undefined. Bits(0xAB0, 4, 8) gives 0xAB.
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  return static_cast<unsigned int>((value >> lowBit) & mask);
}

bool VendorIs(const char* vendor) {
  char bytes[12];
  cpuUtilBrandIndex(bytes);
  // Compares exactly 12 bytes, as the buffer has no terminator; the vendor text passed in must be
  // at least that long.
  return std::memcmp(bytes, vendor, sizeof bytes) == 0;
}

constexpr std::uint32_t kExtendedTopologyLeaf = 0xB;
constexpr std::uint32_t kAmdSizeLeaf = 0x80000008u;
constexpr std::uint32_t kAmdTopologyLeaf = 0x8000001Eu;
constexpr unsigned int kSmtLevel = 1;
constexpr unsigned int kCoreLevel = 2;
// Leaf 0xB lists at most a few levels; the bound only guards against a processor that never ends.
constexpr std::uint32_t kMaxTopologyLevels = 8;

unsigned int AtLeastOne(unsigned int value) { return value == 0 ? 1 : value; }

// 16 logical processors with 2 threads per core give 8 cores. Neither a zero divisor nor a
// quotient of 0 gets through, so the result always has at least one core and counts as an answer.
CpuidPackageCounts FromLogical(unsigned int logical, unsigned int threadsPerCore) {
  CpuidPackageCounts counts;
  counts.logical = logical;
  counts.cores = AtLeastOne(logical / AtLeastOne(threadsPerCore));
  return counts;
}

// The SMT level gives the threads of one core, the core level the logical processors of the
// package; the sub-leaves end at level type 0.
CpuidPackageCounts ExtendedTopologyCounts() {
  if (cpuUtilGetCpuidMaxStandardLevel() < kExtendedTopologyLeaf) return {};
  unsigned int threadsPerCore = 1;
  unsigned int logical = 0;
  for (std::uint32_t level = 0; level < kMaxTopologyLevels; ++level) {
    const Registers r = Cpuid(kExtendedTopologyLeaf, level);
    const unsigned int type = Bits(r.ecx, 8, 8);
    if (type == 0) break;
    const unsigned int processors = Bits(r.ebx, 0, 16);
    // With 2 at the SMT level and 16 at the core level, the package has 8 cores. A zero SMT count
    // keeps the default of one thread, and other level types are passed over.
    if (type == kSmtLevel && processors != 0) threadsPerCore = processors;
    if (type == kCoreLevel) logical = processors;
  }
  if (logical == 0) return {};
  return FromLogical(logical, threadsPerCore);
}

// The extended family is added only when the base family is 0xF: base 0xF with extended 8 gives
// 0x17.
unsigned int DisplayFamily() {
  const std::uint32_t signature = Cpuid(1, 0).eax;
  const unsigned int family = Bits(signature, 8, 4);
  return family == 0xF ? family + Bits(signature, 20, 8) : family;
}

// Leaf 0x80000008 ECX[7:0] is the package's threads less one from family 17h on (its cores
// before); 0x8000001E EBX[15:8] is then the threads of a core less one.
CpuidPackageCounts AmdCounts() {
  const std::uint32_t maxExtended = Cpuid(0x80000000u, 0).eax;
  // The highest extended leaf is checked first, since a leaf beyond it returns no meaningful data.
  if (!cpuUtilIsAmd() || maxExtended < kAmdSizeLeaf) return {};
  const unsigned int logical = Bits(Cpuid(kAmdSizeLeaf, 0).ecx, 0, 8) + 1;
  // Stays 1 for families before 17h, so the count from the size leaf is then taken as cores and
  // logical processors alike.
  unsigned int threadsPerCore = 1;
  if (DisplayFamily() >= 0x17 && maxExtended >= kAmdTopologyLeaf) {
    threadsPerCore = Bits(Cpuid(kAmdTopologyLeaf, 0).ebx, 8, 8) + 1;
  }
  return FromLogical(logical, threadsPerCore);
}

// The logical count starts equal to the cores and is only ever raised: 4 cores with a reported 8
// gives 8, while a reported 2 leaves it at 4.
CpuidPackageCounts IntelLeaf4Counts() {
  if (!cpuUtilIsIntel() || cpuUtilGetCpuidMaxStandardLevel() < 4) return {};
  CpuidPackageCounts counts;
  counts.cores = AtLeastOne(cpuUtilGetCoresPerPackage());
  counts.logical = counts.cores;
  if (cpuUtilHasFeatureHTT() && cpuUtilGetLogicalProcessorCount() > counts.cores) {
    counts.logical = cpuUtilGetLogicalProcessorCount();
  }
  return counts;
}

}  // namespace

extern "C" void GetCpuInfox86(std::uint32_t* eax, std::uint32_t* ebx, std::uint32_t* ecx,
                              std::uint32_t* edx) {
  // A register without a pointer enters CPUID as 0, so a caller that passes only a leaf gets
  // sub-leaf 0.
  std::uint32_t a = eax ? *eax : 0;
  std::uint32_t b = ebx ? *ebx : 0;
  std::uint32_t c = ecx ? *ecx : 0;
  std::uint32_t d = edx ? *edx : 0;
  // Position-independent code keeps the GOT pointer in EBX, so CPUID's EBX goes through ESI and
  // EBX itself is restored.
  asm volatile("xchgl %%ebx, %1\n\tcpuid\n\txchgl %%ebx, %1" : "+a"(a), "+S"(b), "+c"(c), "+d"(d));
  if (eax) *eax = a;
  if (ebx) *ebx = b;
  if (ecx) *ecx = c;
  if (edx) *edx = d;
}

// Both pointers are written without a check and must not be null, unlike those of GetCpuInfox86.
extern "C" void GetCpuTSCx86(std::uint32_t* lo, std::uint32_t* hi) {
  std::uint32_t leaf = 0;
  GetCpuInfox86(&leaf, nullptr, nullptr, nullptr);
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  *lo = low;
  *hi = high;
}

// The header expands the same list into declarations, so one entry there yields a matching
// declaration and definition.
#define CPUID_FIELD(name, leaf, subleaf, reg, lowBit, width) \
  unsigned int name() { return Bits(Cpuid(leaf, subleaf).reg, lowBit, width); }
#define CPUID_FLAG(name, leaf, subleaf, reg, bit) \
  bool name() { return Bits(Cpuid(leaf, subleaf).reg, bit, 1) != 0; }
#include "cpu/cpuid_fields.inc"
#undef CPUID_FIELD
#undef CPUID_FLAG

bool cpuUtilIsIntel() { return VendorIs("GenuineIntel"); }

bool cpuUtilIsAmd() { return VendorIs("AuthenticAMD"); }

unsigned int cpuUtilGetCoresPerPackage() { return (Bits(Cpuid(4, 0).eax, 26, 6) + 1) & 0xFF; }

CpuidPackageCounts cpuUtilGetPackageCounts() {
  // The order is the preference: the first source with a non-zero core count wins, and the later
  // ones are not run.
  for (CpuidPackageCounts (*source)() : {ExtendedTopologyCounts, AmdCounts, IntelLeaf4Counts}) {
    const CpuidPackageCounts counts = source();
    if (counts.cores != 0) return counts;
  }
  return {};
}

int cpuUtilBrandIndex(char* buffer) {
  const Registers r = Cpuid(0, 0);
  // The registers are stored in the order EBX, EDX, ECX, which spells "Genu", "ineI", "ntel"; the
  // buffer needs room for 12 bytes.
  std::memcpy(buffer, &r.ebx, 4);
  std::memcpy(buffer + 4, &r.edx, 4);
  std::memcpy(buffer + 8, &r.ecx, 4);
  return 0;
}

std::uint64_t cpuUtilReadTSC() {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  GetCpuTSCx86(&lo, &hi);
  // The high half is widened before the shift, otherwise its bits would be lost: high 1 and low 2
  // give 0x100000002.
  return (std::uint64_t{hi} << 32) | lo;
}

std::string CPUIDGetProcText() {
  char text[13];
  cpuUtilBrandIndex(text);
  text[12] = '\0';
  return text;
}
