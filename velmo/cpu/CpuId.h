// Everything the component learns from the processor itself. Nothing is cached: each query runs
// CPUID again on whichever logical processor the calling thread runs on at that moment.
#pragma once

#include <cstdint>
#include <string>

#include "Export.h"

extern "C" {
// Loads each register from its non-null pointer, runs CPUID and stores each register back through
// its non-null pointer; a register whose pointer is null is neither loaded nor stored.
VELMO_EXPORT void GetCpuInfox86(std::uint32_t* eax, std::uint32_t* ebx, std::uint32_t* ecx,
                                std::uint32_t* edx);
// The time-stamp counter, read after CPUID leaf 0 as a serialising barrier.
VELMO_EXPORT void GetCpuTSCx86(std::uint32_t* lo, std::uint32_t* hi);
}

#define CPUID_FIELD(name, leaf, subleaf, reg, lowBit, width) unsigned int name();
#define CPUID_FLAG(name, leaf, subleaf, reg, bit) bool name();
#include "cpu/cpuid_fields.inc"
#undef CPUID_FIELD
#undef CPUID_FLAG

bool cpuUtilIsIntel();
bool cpuUtilIsAmd();
// Leaf 4, sub-leaf 0: EAX bits 31-26 plus one, in 8 bits. Ask only Intel processors of level 4+.
unsigned int cpuUtilGetCoresPerPackage();

// The package's cores and logical processors as the processor counts them: the extended topology
// leaf 0xB, else AMD's leaf 0x80000008 (with 0x8000001E's threads per core), else Intel's leaf 4.
// Unlike leaf 1 EBX[23:16] and leaf 4 alone these are counts, not the room for processor ids. Both
// are 0 when the processor reports neither.
struct CpuidPackageCounts {
  unsigned int cores = 0;
  unsigned int logical = 0;
};
CpuidPackageCounts cpuUtilGetPackageCounts();
// Writes the 12 vendor bytes (EBX, EDX, ECX), without terminator; returns 0.
int cpuUtilBrandIndex(char* buffer);
std::uint64_t cpuUtilReadTSC();
// The vendor identification, for example GenuineIntel.
std::string CPUIDGetProcText();
