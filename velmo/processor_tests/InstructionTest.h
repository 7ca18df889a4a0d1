// The instruction and register test: the floating-point subtests, every modelled SSE/SSE2 and MMX
// instruction in every register against the reference model, and the general register check.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Test.h"
#include "processor_tests/NCPUSubTest.h"
#include "processor_tests/simd/llmmxtest.h"
#include "processor_tests/simd/simdArray.h"

class CPUDevice;

class InstructionTest : public Test {
 public:
  static constexpr std::uint32_t kRecords = 2048;
  static constexpr int kGeneralRegisterCycles = 10000;

  InstructionTest();
  explicit InstructionTest(CPUDevice* owner);
  InstructionTest(const InstructionTest& other);
  InstructionTest& operator=(const InstructionTest& other);
  ~InstructionTest() override;

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "InstructionTest"; }
  Persistent* CreateCopy() const override { return new InstructionTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;

  // Runs opcodes firstOp..lastOp, each in registers firstReg..lastReg, and compares the processor's
  // result with the model's; the first disagreement dumps up to four records and returns false.
  bool TestRangeOfOps(const simdArray& first, const simdArray& second, llmmxtest::opcode firstOp,
                      llmmxtest::opcode lastOp, simdArray::RegisterSize recordSize,
                      llmmxtest::mmxreg firstReg, llmmxtest::mmxreg lastReg);
  bool TestRangeOfOpsMMX(const simdArray& first, const simdArray& second, llmmxtest::opcode firstOp,
                         llmmxtest::opcode lastOp);
  bool TestRangeOfOpsSSE(const simdArray& first, const simdArray& second, llmmxtest::opcode firstOp,
                         llmmxtest::opcode lastOp);
  static void DebugPrint(const std::uint8_t* first, const std::uint8_t* second,
                         const std::uint8_t* processor, const std::uint8_t* model,
                         std::uint32_t offset, llmmxtest::opcode op, std::uint32_t recordSize,
                         llmmxtest::mmxreg reg, bool failed);

  const std::vector<NCPUSubTest*>& Subtests() const { return subtests; }

 protected:
  // The model's result for one opcode (true = model error). Tests override it to make the model
  // disagree with the processor on purpose.
  virtual bool RunModel(llmmxtest::opcode op, const simdArray& first, const simdArray& second,
                        const simdArray& result);

  // Owned; filled by the constructor with the boundary, division and geometric-series checks.
  std::vector<NCPUSubTest*> subtests;

 private:
  struct Group {
    bool (InstructionTest::*run)();
    const char* failure;
  };
  static const Group kMmxGroups[];

  bool TestSSE();
  bool TestAdd();
  bool TestSubtract();
  bool TestMultiply();
  bool TestLogical();
  bool TestShift();
  bool TestPackUnpack();
  bool TestComparison();
  bool TestMovq();
  bool TestMmxGroup(llmmxtest::opcode firstOp, llmmxtest::opcode lastOp, bool shiftCounts);
  void RunGroup(const Group& group);
  bool TestGeneralRegisters();
  void ReportOperandSeeds(unsigned int firstSeed, unsigned int secondSeed);
  void DeleteSubtests();
  void CopySubtests(const InstructionTest& other);
};
