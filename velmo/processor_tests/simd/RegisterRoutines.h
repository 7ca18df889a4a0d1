// The register exercise routines: each runs one instruction, with its register as destination, over
// `count` operand lanes (8 bytes for MM0-MM7, 16 bytes for XMM1-XMM7 with XMM0 as source) and
// returns 0, or 1 for an opcode outside its family without touching memory. The caller checks
// CPUID first: the MMX routines need MMX, the XMM routines SSE and SSE2.
#pragma once

#include <cstdint>

#include "Export.h"

extern "C" {
using RegisterRoutine = std::uint32_t (*)(const void* first, const void* second, void* result,
                                          std::uint32_t count, std::uint32_t opcode);

#define MMX_ROUTINE(n)                                                                     \
  VELMO_EXPORT std::uint32_t llMMXBinaryRegMemMM##n(const void* first, const void* second, \
                                                    void* result, std::uint32_t count,     \
                                                    std::uint32_t opcode);
#define SSE_ROUTINE(n)                                                                   \
  VELMO_EXPORT std::uint32_t SseBinaryRegMemMM##n(const void* first, const void* second, \
                                                  void* result, std::uint32_t count,     \
                                                  std::uint32_t opcode);
MMX_ROUTINE(0)
MMX_ROUTINE(1)
MMX_ROUTINE(2)
MMX_ROUTINE(3)
MMX_ROUTINE(4)
MMX_ROUTINE(5)
MMX_ROUTINE(6)
MMX_ROUTINE(7)
SSE_ROUTINE(1)
SSE_ROUTINE(2)
SSE_ROUTINE(3)
SSE_ROUTINE(4)
SSE_ROUTINE(5)
SSE_ROUTINE(6)
SSE_ROUTINE(7)
#undef MMX_ROUTINE
#undef SSE_ROUTINE

// Integer add, subtract, multiply and divide in every general register with fixed operands: 1 when
// all results were right, else 0 with 1 stored in *failureKind.
VELMO_EXPORT std::uint32_t llGenRegTest(std::uint32_t* failureKind);
}
