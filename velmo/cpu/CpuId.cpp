#include "cpu/CpuId.h"

#include <cstring>

namespace {

struct Registers {
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};

Registers Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  Registers r{leaf, 0, subleaf, 0};
  GetCpuInfox86(&r.eax, &r.ebx, &r.ecx, &r.edx);
  return r;
}

unsigned int Bits(std::uint32_t value, unsigned int lowBit, unsigned int width) {
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  return static_cast<unsigned int>((value >> lowBit) & mask);
}

bool VendorIs(const char* vendor) {
  char bytes[12];
  cpuUtilBrandIndex(bytes);
  return std::memcmp(bytes, vendor, sizeof bytes) == 0;
}

}  // namespace

extern "C" void GetCpuInfox86(std::uint32_t* eax, std::uint32_t* ebx, std::uint32_t* ecx,
                              std::uint32_t* edx) {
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

extern "C" void GetCpuTSCx86(std::uint32_t* lo, std::uint32_t* hi) {
  std::uint32_t leaf = 0;
  GetCpuInfox86(&leaf, nullptr, nullptr, nullptr);
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  *lo = low;
  *hi = high;
}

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

int cpuUtilBrandIndex(char* buffer) {
  const Registers r = Cpuid(0, 0);
  std::memcpy(buffer, &r.ebx, 4);
  std::memcpy(buffer + 4, &r.edx, 4);
  std::memcpy(buffer + 8, &r.ecx, 4);
  return 0;
}

std::uint64_t cpuUtilReadTSC() {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  GetCpuTSCx86(&lo, &hi);
  return (std::uint64_t{hi} << 32) | lo;
}

std::string CPUIDGetProcText() {
  char text[13];
  cpuUtilBrandIndex(text);
  text[12] = '\0';
  return text;
}
