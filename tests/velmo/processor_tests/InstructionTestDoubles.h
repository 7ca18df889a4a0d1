// An instruction test whose model disagrees with the processor on purpose: for one opcode it
// changes chosen bytes of the model's result. It records the first operand of the last range it
// ran and both operands of the range that ran `target`, so that a test can check what a run drew.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cpu/CPUDevice.h"
#include "processor_tests/InstructionTest.h"

class DisagreeingInstructionTest : public InstructionTest {
 public:
  // Adds `delta` to byte `byteInRecord` of each listed record of the model's result for `target`.
  DisagreeingInstructionTest(CPUDevice& owner, llmmxtest::opcode target,
                             std::vector<std::uint32_t> records, std::uint8_t delta = 0x5A,
                             std::uint32_t byteInRecord = 0)
      : InstructionTest(&owner),
        target_(target),
        records_(std::move(records)),
        delta_(delta),
        byteInRecord_(byteInRecord) {}

  std::vector<std::uint8_t> lastFirstOperand;
  std::vector<std::uint8_t> targetFirstOperand;
  std::vector<std::uint8_t> targetSecondOperand;
  int modelRuns = 0;
  bool modelError = false;

 protected:
  bool RunModel(llmmxtest::opcode op, const simdArray& first, const simdArray& second,
                const simdArray& result) override {
    ++modelRuns;
    lastFirstOperand.assign(first.GetData(), first.GetData() + first.SizeInBytes());
    const bool error = InstructionTest::RunModel(op, first, second, result);
    if (op != target_) return error;
    targetFirstOperand = lastFirstOperand;
    targetSecondOperand.assign(second.GetData(), second.GetData() + second.SizeInBytes());
    for (std::uint32_t record : records_) {
      result.GetData()[record * result.GetRegisterSize() + byteInRecord_] += delta_;
    }
    return error || modelError;
  }

 private:
  llmmxtest::opcode target_;
  std::vector<std::uint32_t> records_;
  std::uint8_t delta_;
  std::uint32_t byteInRecord_;
};
