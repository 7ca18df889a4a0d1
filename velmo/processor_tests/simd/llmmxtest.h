// The instruction and register vocabularies shared by the reference model and the register
// routines: an opcode names one instruction form, an mmxreg the register that executes it.
#pragma once

namespace llmmxtest {

enum opcode : unsigned int {
#define SIMD_OPCODE(value, enumerator, model, instruction) enumerator = value,
#include "processor_tests/simd/opcodes.inc"
#undef SIMD_OPCODE
};

constexpr unsigned int kLastMmxOpcode = OP_MOVQ;
constexpr unsigned int kFirstXmmOpcode = OP_ADDPD;
constexpr unsigned int kLastOpcode = OP_CVTPS2DQ;

// XMM0 has no value: it carries the second operand of every XMM routine.
enum mmxreg : unsigned int {
  MM0,
  MM1,
  MM2,
  MM3,
  MM4,
  MM5,
  MM6,
  MM7,
  XMM1,
  XMM2,
  XMM3,
  XMM4,
  XMM5,
  XMM6,
  XMM7,
};

}  // namespace llmmxtest
