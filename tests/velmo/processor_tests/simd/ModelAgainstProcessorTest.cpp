// Every opcode of both ranges, in every register of its family, on this processor: the result of
// the register routine equals the reference model's under the comparison the instruction test uses
// (within rounding for floating-point results, exact for every other form). MMX opcodes run over
// randomized operands (shift counts below 15, as the test draws them); XMM opcodes over the test's
// floating-point series and over randomized bytes (NaNs, infinities, subnormals of either width
// included).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/CpuId.h"
#include "processor_tests/simd/mmxOperator.h"
#include "processor_tests/simd/simdMathControlCase.h"

using namespace llmmxtest;

namespace {

constexpr std::uint32_t kRecords = 2048;

struct Opcode {
  opcode op;
  const char* name;
};

const Opcode kOpcodes[] = {
#define SIMD_OPCODE(value, enumerator, model, instruction) {enumerator, #enumerator},
#include "processor_tests/simd/opcodes.inc"
#undef SIMD_OPCODE
};

void PrintTo(const Opcode& opcode, std::ostream* out) { *out << opcode.name; }

bool IsXmm(opcode op) { return op >= kFirstXmmOpcode; }
bool IsMmxShift(opcode op) { return op >= OP_PSLLW && op <= OP_PSRAD; }

// The first record where the two differ, as text.
std::string FirstDifference(const simdArray& processor, const simdArray& model) {
  const std::uint32_t size = processor.GetRegisterSize();
  for (std::uint32_t offset = 0; offset < processor.SizeInBytes(); offset += size) {
    if (std::memcmp(processor.GetData() + offset, model.GetData() + offset, size) == 0) continue;
    std::string text = "offset " + std::to_string(offset) + ":";
    for (std::uint32_t i = 0; i < size; ++i) {
      char pair[16];
      std::snprintf(pair, sizeof pair, " %02X/%02X", processor.GetData()[offset + i],
                    model.GetData()[offset + i]);
      text += pair;
    }
    return text + " (processor/model)";
  }
  return "no record differs";
}

class ModelAgainstProcessor : public testing::TestWithParam<Opcode> {
 protected:
  void SetUp() override {
    if (!cpuUtilHasFeatureMMX()) GTEST_SKIP() << "no MMX on this processor";
    if (IsXmm(GetParam().op) && (!cpuUtilHasFeatureSSE() || !cpuUtilHasFeatureSSE2())) {
      GTEST_SKIP() << "no SSE and SSE2 on this processor";
    }
  }

  // Runs the model once and the processor in every register of the family.
  void ExpectAgreement(const simdArray& first, const simdArray& second, const char* operands) {
    const opcode op = GetParam().op;
    const simdArray::RegisterSize size = first.GetRegisterSize();
    const simdArray processor(size, kRecords), model(size, kRecords);
    model.Zero();
    ASSERT_FALSE(simdMathControlCase(first, second, model).Calculate(op));
    mmxOperator routines(first, second, processor);
    const mmxreg firstReg = IsXmm(op) ? XMM1 : MM0;
    const mmxreg lastReg = IsXmm(op) ? XMM7 : MM7;
    for (unsigned int reg = firstReg; reg <= lastReg; ++reg) {
      processor.Zero();
      ASSERT_EQ(routines.Calculate(op, static_cast<mmxreg>(reg)), 0u);
      const std::string name =
          IsXmm(op) ? "XMM" + std::to_string(reg - XMM1 + 1) : "MM" + std::to_string(reg);
      EXPECT_TRUE(processor.Matches(model, simdMathControlCase::ComparisonFor(op)))
          << GetParam().name << " in " << name << " over " << operands << ": "
          << FirstDifference(processor, model);
    }
  }
};

TEST_P(ModelAgainstProcessor, AgreesInEveryRegisterOfTheFamily) {
  const opcode op = GetParam().op;
  const simdArray::RegisterSize size = IsXmm(op) ? simdArray::SSE_SIZE : simdArray::MMX_SIZE;
  simdArray first(size, kRecords), second(size, kRecords);
  first.Randomize();
  if (IsMmxShift(op)) {
    second.RandomizeByQWORD(15);
  } else {
    second.Randomize();
  }
  ExpectAgreement(first, second, "randomized operands");
  if (!IsXmm(op)) return;
  // The instruction test's series: arithmetic series of doubles with step 1.
  first.floatRandomize(143125.061);
  second.floatRandomize(23.168);
  ExpectAgreement(first, second, "the floating-point series");
}

INSTANTIATE_TEST_SUITE_P(AllOpcodes, ModelAgainstProcessor, testing::ValuesIn(kOpcodes),
                         [](const testing::TestParamInfo<Opcode>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
