// The register exercise routines on this processor: the opcode families they refuse without
// touching memory, the exact number of bytes they write, the 32-bit source of PUNPCKLBW, the
// cleared MMX state after an MMX routine, the general register check, and mmxOperator's choice of
// routine and its status values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/CpuId.h"
#include "processor_tests/DebugCapture.h"
#include "processor_tests/simd/RegisterRoutines.h"
#include "processor_tests/simd/mmxOperator.h"

using namespace llmmxtest;

// The general register check built with a fault after one of its operations (GenRegFaults.S).
extern "C" {
std::uint32_t llGenRegTestFaultAddEdi(std::uint32_t* failureKind);
std::uint32_t llGenRegTestFaultSubtractEbx(std::uint32_t* failureKind);
std::uint32_t llGenRegTestFaultWideLow(std::uint32_t* failureKind);
std::uint32_t llGenRegTestFaultWideHigh(std::uint32_t* failureKind);
std::uint32_t llGenRegTestFaultMultiplyEsi(std::uint32_t* failureKind);
std::uint32_t llGenRegTestFaultQuotient(std::uint32_t* failureKind);
std::uint32_t llGenRegTestFaultRemainder(std::uint32_t* failureKind);
}

namespace {

const RegisterRoutine kMmxRoutines[] = {
    llMMXBinaryRegMemMM0, llMMXBinaryRegMemMM1, llMMXBinaryRegMemMM2, llMMXBinaryRegMemMM3,
    llMMXBinaryRegMemMM4, llMMXBinaryRegMemMM5, llMMXBinaryRegMemMM6, llMMXBinaryRegMemMM7};
const RegisterRoutine kSseRoutines[] = {SseBinaryRegMemMM1, SseBinaryRegMemMM2, SseBinaryRegMemMM3,
                                        SseBinaryRegMemMM4, SseBinaryRegMemMM5, SseBinaryRegMemMM6,
                                        SseBinaryRegMemMM7};

class RegisterRoutines : public testing::Test {
 protected:
  void SetUp() override {
    if (!cpuUtilHasFeatureMMX() || !cpuUtilHasFeatureSSE() || !cpuUtilHasFeatureSSE2()) {
      GTEST_SKIP() << "this processor lacks MMX, SSE or SSE2";
    }
  }
};

TEST_F(RegisterRoutines, AnOpcodeOfTheOtherFamilyReturnsOneAndTouchesNoMemory) {
  // Null addresses: a routine that read or wrote anything would fault.
  for (RegisterRoutine routine : kMmxRoutines) {
    for (std::uint32_t op : {45u, 149u, 150u, 0xFFFFFFFFu}) {
      EXPECT_EQ(routine(nullptr, nullptr, nullptr, 2048, op), 1u) << op;
    }
  }
  for (RegisterRoutine routine : kSseRoutines) {
    for (std::uint32_t op : {0u, 44u, 150u, 0xFFFFFFFFu}) {
      EXPECT_EQ(routine(nullptr, nullptr, nullptr, 2048, op), 1u) << op;
    }
  }
}

// With MOVQ (MMX) and MOVDQU (XMM) the result is the second operand, so every byte written shows.
void ExpectExactlyTwoLanes(RegisterRoutine routine, std::uint32_t op, std::size_t laneBytes) {
  std::vector<std::uint8_t> first(64, 0x22), second(64, 0x11), result(64, 0xCC);
  ASSERT_EQ(routine(first.data(), second.data(), result.data(), 2, op), 0u);
  for (std::size_t i = 0; i < result.size(); ++i) {
    ASSERT_EQ(result[i], i < 2 * laneBytes ? 0x11 : 0xCC) << "byte " << i;
  }
}

TEST_F(RegisterRoutines, IterationCountTwoWritesExactlyTwoLanes) {
  for (RegisterRoutine routine : kMmxRoutines) ExpectExactlyTwoLanes(routine, OP_MOVQ, 8);
  for (RegisterRoutine routine : kSseRoutines) ExpectExactlyTwoLanes(routine, OP_MOVDQU, 16);
}

TEST_F(RegisterRoutines, ACountOfZeroRunsNothing) {
  std::uint8_t result[16] = {};
  EXPECT_EQ(llMMXBinaryRegMemMM3(nullptr, nullptr, result, 0, OP_PADDB), 0u);
  EXPECT_EQ(SseBinaryRegMemMM3(nullptr, nullptr, result, 0, OP_ADDPD), 0u);
}

TEST_F(RegisterRoutines, PunpcklbwReadsOnlyTheLowFourBytesOfTheSource) {
  const std::uint64_t first = 0x0706050403020100ull;
  const std::uint64_t low = 0x000000000B0A0908ull;
  const std::uint64_t high = 0xFFEEDDCC0B0A0908ull;
  for (RegisterRoutine routine : kMmxRoutines) {
    std::uint64_t withLow = 0, withHigh = 0;
    routine(&first, &low, &withLow, 1, OP_PUNPCKLBW);
    routine(&first, &high, &withHigh, 1, OP_PUNPCKLBW);
    EXPECT_EQ(withLow, 0x0B030A0209010800ull);
    EXPECT_EQ(withHigh, withLow);
  }
}

TEST_F(RegisterRoutines, DoubleArithmeticAfterAnMmxRoutineGivesTheOrdinaryResult) {
  // Without EMMS the x87 stack would be full of MMX values and the addition would give a NaN.
  for (RegisterRoutine routine : kMmxRoutines) {
    const std::uint64_t first = 1, second = 2;
    std::uint64_t result = 0;
    routine(&first, &second, &result, 1, OP_PADDB);
    volatile double a = 1.25;
    volatile double b = 2.5;
    volatile double sum = a + b;
    EXPECT_EQ(sum, 3.75);
  }
}

TEST_F(RegisterRoutines, GeneralRegisterTestPassesOnEveryCall) {
  std::uint32_t failureKind = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    ASSERT_EQ(llGenRegTest(&failureKind), 1u) << "cycle " << cycle;
  }
  EXPECT_EQ(failureKind, 0u);
}

// Each check of the routine, with one wrong result planted after its operation, fails the call;
// the plant sits in a register late in the order where the pairs allow it.
TEST(GeneralRegisterCheck, EachCheckReportsAWrongResult) {
  const struct {
    const char* what;
    std::uint32_t (*routine)(std::uint32_t*);
  } faults[] = {
      {"addition into EDI", llGenRegTestFaultAddEdi},
      {"subtraction into EBX", llGenRegTestFaultSubtractEbx},
      {"one-operand multiplication, low half in EAX", llGenRegTestFaultWideLow},
      {"one-operand multiplication, high half in EDX", llGenRegTestFaultWideHigh},
      {"two-operand multiplication into ESI", llGenRegTestFaultMultiplyEsi},
      {"division, quotient in EAX", llGenRegTestFaultQuotient},
      {"division, remainder in EDX", llGenRegTestFaultRemainder},
  };
  for (const auto& fault : faults) {
    std::uint32_t failureKind = 0;
    EXPECT_EQ(fault.routine(&failureKind), 0u) << fault.what;
    EXPECT_EQ(failureKind, 1u) << fault.what;
  }
  std::uint32_t failureKind = 0;
  EXPECT_EQ(llGenRegTest(&failureKind), 1u);
  EXPECT_EQ(failureKind, 0u);
}

TEST_F(RegisterRoutines, OperatorChoosesTheRoutineByRegisterValue) {
  const simdArray first(simdArray::MMX_SIZE, 2), second(simdArray::MMX_SIZE, 2),
      result(simdArray::MMX_SIZE, 2);
  first.Zero();
  second.Zero();
  std::memset(second.GetData(), 0x11, second.SizeInBytes());
  mmxOperator routines(first, second, result);
  struct Case {
    opcode op;
    unsigned int reg;
    std::uint32_t status;
  };
  const Case cases[] = {
      {OP_MOVDQU, XMM1, 0},  // value 8 runs SseBinaryRegMemMM1
      {OP_MOVQ, MM7, 0},
      {OP_MOVQ, XMM1, 1},
      {OP_MOVDQU, MM0, 1},
      {OP_MOVQ, 15, 0x10000000},
      {static_cast<opcode>(150), XMM7, 1},
  };
  for (const Case& c : cases) {
    result.Zero();
    EXPECT_EQ(routines.Calculate(c.op, static_cast<mmxreg>(c.reg)), c.status)
        << "opcode " << c.op << " register " << c.reg;
    EXPECT_EQ(result.GetData()[0], c.status == 0 ? 0x11 : 0x00);
  }
}

TEST_F(RegisterRoutines, OperatorRefusesArraysOfDifferentGeometry) {
  const simdArray mmx(simdArray::MMX_SIZE, 2), sse(simdArray::SSE_SIZE, 2);
  DebugCapture debug;
  EXPECT_EQ(mmxOperator(mmx, mmx, sse).Calculate(OP_PADDB, MM0), 0x10000001u);
  EXPECT_EQ(debug.Text(), "ERROR: simdArray missmatch!\n");
}

}  // namespace
