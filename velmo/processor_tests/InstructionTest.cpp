// The instruction and register test. It runs the three floating-point subtests; then, where CPUID
// reports the units, lets the processor execute every modelled SSE/SSE2 instruction in XMM1-XMM7
// and every MMX instruction in MM0-MM7 over 2048 operand lanes and compares each result array
// with the reference model's (exactly, or within rounding for floating-point results); finally it
// checks integer arithmetic in the general registers 10000 times. The first disagreement fails the
// test with the text of its instruction group; a failed group also writes the seeds of its
// operands.
#include "processor_tests/InstructionTest.h"

#include <cstring>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "cpu/cpuxml.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"
#include "processor_tests/NCPUBoundaryTest.h"
#include "processor_tests/NCPUGeometricSeriesTest.h"
#include "processor_tests/NCPUPentiumBugTest.h"
#include "processor_tests/ProcessorTestSteps.h"
#include "processor_tests/simd/RegisterRoutines.h"
#include "processor_tests/simd/mmxOperator.h"
#include "processor_tests/simd/simdMathControlCase.h"

VELMO_EXPORT ClassRegistrar<InstructionTest> InstructionTestClassRegistrar;

using namespace llmmxtest;

namespace {

constexpr int kRecordsDumped = 4;
constexpr unsigned int kOperandByteBound = 255;
constexpr unsigned int kShiftCountBound = 15;

// The enums have no increment of their own. Stepping by value needs consecutive enumerators, and
// the result may lie one past the last to end a loop.
opcode Next(opcode op) { return static_cast<opcode>(op + 1); }
mmxreg Next(mmxreg reg) { return static_cast<mmxreg>(reg + 1); }

// base = (r2 x 1000 + r1 / 1000 in single precision) + r3 in double, from three draws.
double SseOperandBase(cRandomNumber& random) {
  // Separate statements fix the order of the draws, so the same seed gives the same base. With
  // 250, 3 and 7 the base is 3000.25 + 7 = 3007.25.
  const unsigned int r1 = random.GetRandomNumber(kOperandByteBound);
  const unsigned int r2 = random.GetRandomNumber(kOperandByteBound);
  const unsigned int r3 = random.GetRandomNumber(kOperandByteBound);
  // volatile forces each step to be stored in its declared type; otherwise x87 registers could
  // carry extra precision into the sum.
  volatile float fraction = static_cast<float>(r1) / 1000.0f;
  volatile float f = static_cast<float>(r2) * 1000.0f + fraction;
  volatile double base = static_cast<double>(f) + r3;
  return base;
}

// Prints the record as 32-bit words, so its size must be a multiple of 4. The words are
// little-endian: bytes 01 02 03 04 show as 04030201.
void DumpRecord(const char* label, std::uint32_t recordSize, const std::uint8_t* record) {
  dbgprintf("  %s %u bits", label, recordSize * 8);
  for (std::uint32_t i = 0; i < recordSize; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, record + i, sizeof word);
    dbgprintf(" %08X", word);
  }
  dbgprintf("\n");
}

}  // namespace

// Run in this order by DoRun, which stops at the first failure. The text of entry 0 also serves
// the scripted fault there, so moving that entry changes its message.
const InstructionTest::Group InstructionTest::kMmxGroups[] = {
    {&InstructionTest::TestAdd, "MMX add instruction"},
    {&InstructionTest::TestSubtract, "MMX subtract instruction"},
    {&InstructionTest::TestMultiply, "MMX multiply instruction"},
    {&InstructionTest::TestLogical, "MMX logical instruction"},
    {&InstructionTest::TestShift, "MMX shift instruction"},
    {&InstructionTest::TestPackUnpack, "MMX pack/unpack"},
    {&InstructionTest::TestComparison, "MMX compare instruction"},
    {&InstructionTest::TestMovq, "MMX move quad instruction"},
};

InstructionTest::InstructionTest()
    : subtests{new NCPUBoundaryTest, new NCPUPentiumBugTest, new NCPUGeometricSeriesTest} {}

InstructionTest::InstructionTest(CPUDevice* owner)
    : Test(cpuxml::mmxRegisterTest, owner),
      subtests{new NCPUBoundaryTest, new NCPUPentiumBugTest, new NCPUGeometricSeriesTest} {
  caption = Translate("Instruction and Register Tests");
  description = Translate("Checks MMX, floating point, and registers");
  quick = complete = singleThread = fieldtest = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = localOnly = false;
}

// The subtests are cloned, not shared, because each object deletes its own list.
InstructionTest::InstructionTest(const InstructionTest& other) : Test(other) {
  CopySubtests(other);
}

InstructionTest& InstructionTest::operator=(const InstructionTest& other) {
  // Without this check, self-assignment would delete the subtests before they could be copied.
  if (this == &other) return *this;
  Test::operator=(other);
  DeleteSubtests();
  CopySubtests(other);
  return *this;
}

InstructionTest::~InstructionTest() { DeleteSubtests(); }

void InstructionTest::DeleteSubtests() {
  for (NCPUSubTest* subtest : subtests) delete subtest;
  // Leaves no dangling pointers behind, and gives CopySubtests the empty list it needs.
  subtests.clear();
}

// Appends to the list, so the caller must have emptied it. A null entry stays null, which keeps
// the positions of the others.
void InstructionTest::CopySubtests(const InstructionTest& other) {
  for (const NCPUSubTest* subtest : other.subtests) {
    subtests.push_back(subtest ? static_cast<NCPUSubTest*>(subtest->CreateCopy()) : nullptr);
  }
}

void InstructionTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
  // The constructor has already made three subtests; they are freed before the stored list is read
  // in.
  if (dir == reading) DeleteSubtests();
  persist::OwnedList(stream, dir, subtests, "NCPUSubTest");
}

void InstructionTest::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const InstructionTest*>(other);
  // A null pointer or an object of another class leaves this one unchanged.
  if (source) *this = *source;
}

bool InstructionTest::DoRun(XmlObject const& command) {
  // Pinning comes first because the feature checks and every register used below belong to the
  // processor that runs this thread.
  if (!PinToProcessor(*this, command)) throw QvsError("Unable to select/run processor", "", "");
  // A fault only a scripted platform can ask for, to test hosts (hostapi/dvm.h).
  const int current = dvmGetCurrentCPU();
  // The number is tested for being negative before the cast, which would turn -1 into a huge
  // processor number.
  if (current >= 0 && dvmIsRoutineFaultScripted(static_cast<std::uint32_t>(current))) {
    throw QvsError(kMmxGroups[0].failure, "", "");
  }
  for (NCPUSubTest* subtest : subtests) {
    // Subtests write to this test's own output. A false result ends the run before any SIMD or
    // general register check, while null entries are passed over.
    if (subtest && !subtest->DoRun(command, output)) return false;
  }
  // The SSE tests are nested in the other branch, so a processor without MMX skips them too.
  if (!cpuUtilHasFeatureMMX()) {
    dbgprintf("Skipping MMX register tests ...\n");
  } else {
    // Both features are needed because the range holds instructions of both sets: ADDPD belongs to
    // SSE2, SUBSS to SSE.
    if (cpuUtilHasFeatureSSE() && cpuUtilHasFeatureSSE2()) {
      dbgprintf("Running SSE and SSE2 register tests ...\n");
      RunGroup({&InstructionTest::TestSSE, "SSE instruction"});
    } else {
      dbgprintf("Skipping SSE and SSE2 register tests ...\n");
    }
    dbgprintf("Running MMX register tests ...\n");
    for (const Group& group : kMmxGroups) RunGroup(group);
  }
  // Reached with or without MMX, provided that nothing before it failed.
  return TestGeneralRegisters();
}

// Turns a group's false into an exception with its text. By then the group has already written its
// dump and seeds.
void InstructionTest::RunGroup(const Group& group) {
  if (!(this->*group.run)()) throw QvsError(group.failure, "", "");
}

// One generator supplies both operands: the first three draws make the base of the first array,
// the next three that of the second. The order of these two calls is therefore part of what a seed
// reproduces.
bool InstructionTest::TestSSE() {
  cRandomNumber random(0);
  simdArray first(simdArray::SSE_SIZE, kRecords);
  simdArray second(simdArray::SSE_SIZE, kRecords);
  first.floatRandomize(SseOperandBase(random));
  second.floatRandomize(SseOperandBase(random));
  if (TestRangeOfOpsSSE(first, second, OP_ADDPD, OP_SUBSS)) return true;
  // The same generator made both operands, so its seed fills both places.
  ReportOperandSeeds(random.GetSeed(), random.GetSeed());
  return false;
}

// Each group is a span of consecutive opcodes given by its two ends. Reordering the enum, or
// adding an opcode inside a span, changes what these groups test.
bool InstructionTest::TestAdd() { return TestMmxGroup(OP_PADDB, OP_PADDUSW, false); }
bool InstructionTest::TestSubtract() { return TestMmxGroup(OP_PSUBB, OP_PSUBUSW, false); }
bool InstructionTest::TestMultiply() { return TestMmxGroup(OP_PMULHW, OP_PMADDWD, false); }
bool InstructionTest::TestLogical() { return TestMmxGroup(OP_PAND, OP_PXOR, false); }
bool InstructionTest::TestShift() { return TestMmxGroup(OP_PSLLW, OP_PSRAD, true); }
bool InstructionTest::TestPackUnpack() { return TestMmxGroup(OP_PACKSSWB, OP_PUNPCKLDQ, false); }
bool InstructionTest::TestComparison() { return TestMmxGroup(OP_PCMPEQB, OP_PCMPGTD, false); }
bool InstructionTest::TestMovq() { return TestMmxGroup(OP_MOVQ, OP_MOVQ, false); }

// The shift group's second operand holds one count below 15 per 64-bit lane.
bool InstructionTest::TestMmxGroup(opcode firstOp, opcode lastOp, bool shiftCounts) {
  simdArray first(simdArray::MMX_SIZE, kRecords);
  simdArray second(simdArray::MMX_SIZE, kRecords);
  first.Randomize();
  if (shiftCounts) {
    // MMX shifts take the whole 64-bit operand as their count. Fully random counts would nearly
    // always exceed the lane width and leave just zeros or sign bits, hiding most errors. A small
    // count keeps operand bits: 0x0010 shifted left by 3 gives 0x0080.
    second.RandomizeByQWORD(kShiftCountBound);
  } else {
    second.Randomize();
  }
  if (TestRangeOfOpsMMX(first, second, firstOp, lastOp)) return true;
  // Unlike in TestSSE, each array has a seed of its own.
  ReportOperandSeeds(first.GetSeed(), second.GetSeed());
  return false;
}

void InstructionTest::ReportOperandSeeds(unsigned int firstSeed, unsigned int secondSeed) {
  const unsigned int base = cRandomNumber::GetClockSeedBase();
  output << Translate("Operand seeds:")
         << strprintf(" %u %u (QVS_SEED=%u draws them again)", firstSeed, secondSeed, base)
         << std::endl;
}

bool InstructionTest::TestRangeOfOpsMMX(const simdArray& first, const simdArray& second,
                                        opcode firstOp, opcode lastOp) {
  return TestRangeOfOps(first, second, firstOp, lastOp, simdArray::MMX_SIZE, MM0, MM7);
}

bool InstructionTest::TestRangeOfOpsSSE(const simdArray& first, const simdArray& second,
                                        opcode firstOp, opcode lastOp) {
  return TestRangeOfOps(first, second, firstOp, lastOp, simdArray::SSE_SIZE, XMM1, XMM7);
}

bool InstructionTest::RunModel(opcode op, const simdArray& first, const simdArray& second,
                               const simdArray& result) {
  return simdMathControlCase(first, second, result).Calculate(op);
}

// The model runs once per opcode, since its result does not depend on the register; the processor
// then repeats the opcode in each register against that one result. The bounds are inclusive, so
// equal first and last opcodes, as for MOVQ, give one pass.
bool InstructionTest::TestRangeOfOps(const simdArray& first, const simdArray& second,
                                     opcode firstOp, opcode lastOp,
                                     simdArray::RegisterSize recordSize, mmxreg firstReg,
                                     mmxreg lastReg) {
  const simdArray processor(recordSize, kRecords);
  const simdArray model(recordSize, kRecords);
  // Bound to the operand and result arrays once, so that just the opcode and register change from
  // call to call.
  mmxOperator routines(first, second, processor);
  for (opcode op = firstOp; op <= lastOp; op = Next(op)) {
    // Clears the previous opcode's result, so that nothing left from it can enter the comparison.
    model.Zero();
    // True means an error here, the reverse of the test methods.
    if (RunModel(op, first, second, model)) return false;
    for (mmxreg reg = firstReg; reg <= lastReg; reg = Next(reg)) {
      // Needed before each register: if a routine stored nothing, the correct result from the
      // register before would still be there and would pass.
      processor.Zero();
      const std::uint32_t status = routines.Calculate(op, reg);
      if (status != mmxOperator::kRan) {
        dbgprintf("ERROR: mmxCalc %x\n", status);
        return false;
      }
      if (processor.Matches(model, simdMathControlCase::ComparisonFor(op))) continue;
      int dumped = 0;
      for (std::uint32_t offset = 0; offset < processor.SizeInBytes(); offset += recordSize) {
        // Picks the records to dump by exact bytes, whereas Matches uses the comparison chosen for
        // the opcode.
        if (std::memcmp(processor.GetData() + offset, model.GetData() + offset, recordSize) == 0) {
          continue;
        }
        // Counted before the test, so records 1 to 4 that differ are printed and the fifth ends
        // the loop.
        if (++dumped > kRecordsDumped) break;
        DebugPrint(first.GetData() + offset, second.GetData() + offset,
                   processor.GetData() + offset, model.GetData() + offset, offset, op, recordSize,
                   reg, true);
      }
      return false;
    }
  }
  return true;
}

// The four pointers already point at the record, and offset is its distance in bytes from the
// start of the arrays: with 8-byte records, offset 24 is record 3.
void InstructionTest::DebugPrint(const std::uint8_t* first, const std::uint8_t* second,
                                 const std::uint8_t* processor, const std::uint8_t* model,
                                 std::uint32_t offset, opcode op, std::uint32_t recordSize,
                                 mmxreg reg, bool failed) {
  dbgprintf("Compare%s: opcode %d, opsize %d, register %d, offset %d\n", failed ? " FAILED" : "",
            static_cast<int>(op), static_cast<int>(recordSize), static_cast<int>(reg),
            static_cast<int>(offset));
  DumpRecord("op  op1", recordSize, first);
  DumpRecord("op  op2", recordSize, second);
  DumpRecord("op  res", recordSize, processor);
  DumpRecord("emu res", recordSize, model);
}

// Returns true or throws, so a failure here never reaches the caller as false.
bool InstructionTest::TestGeneralRegisters() {
  dbgprintf("Running general register tests ...\n");
  std::uint32_t failureKind = 0;
  for (int cycle = 0; cycle < kGeneralRegisterCycles; ++cycle) {
    // Just the value 1 counts as a pass. Cycles are numbered from 0, so a failure at the first
    // attempt is logged as cycle 0.
    if (llGenRegTest(&failureKind) == 1) continue;
    dbgprintf("FAILURE: general register test failed at cycle %d\n", cycle);
    output << Translate("Register test") << std::endl << "Register integer math" << std::endl;
    throw QvsError("Register integer math", "", "");
  }
  return true;
}
