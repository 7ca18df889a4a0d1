// Register selection and the checks before a routine may touch the arrays: same geometry, a
// buffer behind each, at least one lane (the routines run exactly `count` iterations).
#include "processor_tests/simd/mmxOperator.h"

#include "hostapi/Utilities.h"
#include "processor_tests/simd/RegisterRoutines.h"

namespace {

// Indexed by llmmxtest::mmxreg.
const RegisterRoutine kRoutines[] = {
    llMMXBinaryRegMemMM0, llMMXBinaryRegMemMM1, llMMXBinaryRegMemMM2, llMMXBinaryRegMemMM3,
    llMMXBinaryRegMemMM4, llMMXBinaryRegMemMM5, llMMXBinaryRegMemMM6, llMMXBinaryRegMemMM7,
    SseBinaryRegMemMM1,   SseBinaryRegMemMM2,   SseBinaryRegMemMM3,   SseBinaryRegMemMM4,
    SseBinaryRegMemMM5,   SseBinaryRegMemMM6,   SseBinaryRegMemMM7,
};

}  // namespace

std::uint32_t mmxOperator::Calculate(llmmxtest::opcode op, llmmxtest::mmxreg reg) {
  if (!first.SameGeometry(second) || !first.SameGeometry(result)) {
    dbgprintf("ERROR: simdArray missmatch!\n");
    return kGeometryMismatch;
  }
  if (reg >= sizeof kRoutines / sizeof kRoutines[0]) return kRegisterOutOfRange;
  if (first.GetRecordCount() == 0) return kRan;
  if (!first.GetData() || !second.GetData() || !result.GetData()) {
    dbgprintf("ERROR: simdArray missmatch!\n");
    return kGeometryMismatch;
  }
  return kRoutines[reg](first.GetData(), second.GetData(), result.GetData(), first.GetRecordCount(),
                        op);
}
