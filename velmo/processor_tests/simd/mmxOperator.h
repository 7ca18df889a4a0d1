// The front of the register exercise routines: picks the routine of a register and lets the
// processor run one opcode over the bound arrays.
#pragma once

#include <cstdint>

#include "processor_tests/simd/llmmxtest.h"
#include "processor_tests/simd/simdArray.h"

class mmxOperator {
 public:
  static constexpr std::uint32_t kRan = 0;
  static constexpr std::uint32_t kOpcodeNotInFamily = 1;
  static constexpr std::uint32_t kRegisterOutOfRange = 0x10000000;
  static constexpr std::uint32_t kGeometryMismatch = 0x10000001;

  mmxOperator(const simdArray& firstOperand, const simdArray& secondOperand,
              const simdArray& resultArray)
      : first(firstOperand), second(secondOperand), result(resultArray) {}

  std::uint32_t Calculate(llmmxtest::opcode op, llmmxtest::mmxreg reg);

 private:
  const simdArray& first;
  const simdArray& second;
  const simdArray& result;
};
