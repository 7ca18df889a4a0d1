// The instruction and register test: its description and owned subtest list (copied and
// persisted), its attachment as the first test of a processor device, its verdicts on this
// machine's processor (directly, through runTest of the component, and restored from a state
// file), and its failure paths with a model made to disagree: the comparison block, at most four
// dumped records, the group's error text, the tolerance of floating-point results only, and the
// operand seeds a failed run writes, which draw the same operands again.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

#include "boundary/CPUTestComponent.h"
#include "cpu/CpuId.h"
#include "framework/ComponentContext.h"
#include "processor_tests/DebugCapture.h"
#include "processor_tests/InstructionTestDoubles.h"
#include "processor_tests/NCPUBoundaryTest.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

using namespace llmmxtest;

namespace {

// Gives each test a processor device inside a live component scope. A body passes its own test
// object to Verdict and compares one string, so a pass, a plain false and a raised error are told
// apart in the same way.
class InstructionTestFixture : public testing::Test {
 protected:
  // With affinity off, the tests run without the processor selection that the test of an
  // unselectable processor turns back on to make it fail.
  InstructionTestFixture() { device.affinityAvailable = false; }

  // A skip raised in SetUp also keeps the test body from running, so no body has to ask for these
  // features again.
  void SetUp() override {
    if (!cpuUtilHasFeatureMMX() || !cpuUtilHasFeatureSSE() || !cpuUtilHasFeatureSSE2()) {
      GTEST_SKIP() << "the failure paths use the MMX and SSE groups of this processor";
    }
  }

  // DoRun's verdict, or the text of the QvsError it raised.
  static std::string Verdict(InstructionTest& test) {
    // "failed" stands only for a DoRun that returned false. A group that raises QvsError yields
    // its own text, such as "MMX add instruction", and an exception of another type passes through
    // to the test framework.
    try {
      return test.DoRun(XmlObject("<runTest/>")) ? "passed" : "failed";
    } catch (const QvsError& error) {
      return error.GetText();
    }
  }

  // Members are destroyed in reverse order, so the device, declared second, goes while the scope
  // is still there.
  ComponentScope scope;
  CPUDeviceLx32 device{"PHYSICALCPU0"};
};

// Keeps the list's order, so a comparison with kSubtestClasses checks the sequence and the number
// of entries as well as the classes.
std::vector<std::string> ClassNames(const InstructionTest& test) {
  std::vector<std::string> names;
  for (const NCPUSubTest* subtest : test.Subtests()) names.push_back(subtest->GetRealClassName());
  return names;
}

const std::vector<std::string> kSubtestClasses = {"NCPUBoundaryTest", "NCPUPentiumBugTest",
                                                  "NCPUGeometricSeriesTest"};

TEST_F(InstructionTestFixture, DescribesItselfAndOwnsItsSubtests) {
  InstructionTest test(&device);
  EXPECT_EQ(test.name, "mmxRegisterTest");
  EXPECT_EQ(test.caption, "Instruction and Register Tests");
  EXPECT_EQ(test.description, "Checks MMX, floating point, and registers");
  EXPECT_TRUE(test.quick && test.complete && test.singleThread && test.fieldtest);
  EXPECT_FALSE(test.interactive || test.requiresMedia || test.requiresEquipment ||
               test.requiresWindow || test.localOnly);
  EXPECT_TRUE(test.LocksDevice());
  EXPECT_EQ(test.GetRealClassName(), "InstructionTest");
  EXPECT_EQ(ClassNames(test), kSubtestClasses);

  std::unique_ptr<InstructionTest> copy(dynamic_cast<InstructionTest*>(test.CreateCopy()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ClassNames(*copy), kSubtestClasses);
  for (std::size_t i = 0; i < kSubtestClasses.size(); ++i) {
    // Equal class names alone would not show a deep copy. The addresses must differ too, because
    // each test owns its entries and a shared one would have two owners.
    EXPECT_NE(copy->Subtests()[i], test.Subtests()[i]) << "the copy has its own entries";
  }
  InstructionTest assigned;
  assigned.CopyFromPointer(&test);
  EXPECT_EQ(assigned.name, "mmxRegisterTest");
  EXPECT_EQ(ClassNames(assigned), kSubtestClasses);
  EXPECT_NE(assigned.Subtests()[0], test.Subtests()[0]);
}

TEST_F(InstructionTestFixture, PersistsItsSubtestListAfterTheBaseFields) {
  // Written with the device that owns it, as the state file holds it.
  device.AddTest(new InstructionTest(&device));
  std::ostringstream bytes;
  optstream out(bytes);
  // Written through the base pointer, so the reader has to create the right class itself; the
  // dynamic_cast below checks that it did.
  out << static_cast<const Persistent*>(&device);
  std::istringstream in(bytes.str());
  iptstream reader(in);
  Persistent* read = nullptr;
  reader >> read;
  std::unique_ptr<Persistent> owned(read);
  auto* back = dynamic_cast<CPUDeviceLx32*>(read);
  ASSERT_NE(back, nullptr);
  auto* test = dynamic_cast<InstructionTest*>(back->FindTest("mmxRegisterTest"));
  ASSERT_NE(test, nullptr);
  // The back pointer must name the device that was read, not the one that was written, which is
  // still alive here and would hide a stale pointer.
  EXPECT_EQ(test->device, back);
  // The full list is compared: entries added behind the constructor's three would give six names
  // and fail.
  EXPECT_EQ(ClassNames(*test), kSubtestClasses) << "read in place of the constructor's entries";
}

TEST_F(InstructionTestFixture, IsTheFirstTestAProcessorDeviceAttaches) {
  XmlObject element;
  device.AddSupportedTests(element, true);
  // An ASSERT, because front() on an empty list is undefined.
  ASSERT_FALSE(device.tests.empty());
  EXPECT_EQ(device.tests.front()->name, "mmxRegisterTest");
  EXPECT_NE(dynamic_cast<InstructionTest*>(device.tests.front()), nullptr);
}

TEST_F(InstructionTestFixture, PassesOnThisProcessor) {
  InstructionTest test(&device);
  // The capture has to start before the run. Text() ends it, so the trace is taken once and
  // searched afterwards.
  DebugCapture debug;
  EXPECT_EQ(Verdict(test), "passed");
  const std::string trace = debug.Text();
  for (const char* line :
       {"Running SSE and SSE2 register tests ...\n", "Running MMX register tests ...\n",
        "Running general register tests ...\n"}) {
    EXPECT_EQ(Occurrences(trace, line), 1) << line;
  }
  EXPECT_EQ(Occurrences(trace, "Compare"), 0);
  EXPECT_EQ(test.output.str(), "");
}

TEST_F(InstructionTestFixture, AProcessorThatCannotBeSelectedFailsBeforeAnyCheck) {
  // Scripted: only processor 0 can be scheduled, the device's package is linear processor 1.
  const PlatformScope platform =
      PlatformScope::FromText("<platform><affinity mask='0x1'/></platform>");
  // The mask 0x1 has only bit 0 set, while linear processor 1 needs bit 1 (0x2), so the selection
  // cannot succeed.
  device.affinityAvailable = true;
  device.processorNumber = 1;
  // LinearProcNumber outlives this test, so its entry is kept and put back at the end. The checks
  // in between are EXPECTs for that reason: an ASSERT that failed would return before the last
  // line.
  const int filed = LinearProcNumber[1];
  LinearProcNumber[1] = 1;
  // With an empty record list the model's result is not altered; the double serves only to count
  // model runs, which must stay at zero.
  DisagreeingInstructionTest test(device, OP_PADDB, {});
  EXPECT_EQ(Verdict(test), "Unable to select/run processor");
  EXPECT_EQ(test.output.str(), "Unable to select/run processor\n");
  EXPECT_EQ(test.modelRuns, 0);
  LinearProcNumber[1] = filed;
}

TEST_F(InstructionTestFixture, OneDifferingRecordGivesOneComparisonBlockAndTheGroupText) {
  // Record 2 gets the default change, 0x5A added to its byte 0. Records are 16 bytes long here, so
  // the trace must name offset 2 x 16 = 32.
  DisagreeingInstructionTest test(device, OP_PADDSB, {2});
  DebugCapture debug;
  EXPECT_EQ(Verdict(test), "MMX add instruction");
  const std::string trace = debug.Text();
  EXPECT_EQ(Occurrences(trace, "Compare FAILED: opcode 3, opsize 16, register 0, offset 32\n"), 1)
      << trace;
  EXPECT_EQ(Occurrences(trace, "Compare"), 1);
  for (const char* dump :
       {"  op  op1 128 bits", "  op  op2 128 bits", "  op  res 128 bits", "  emu res 128 bits"}) {
    EXPECT_EQ(Occurrences(trace, dump), 1) << dump;
  }
  // Four little-endian words per record; the model's first word is the processor's plus 0x5A.
  std::smatch words;
  // Groups 1 and 3 hold the first word of the processor's and of the model's record. Groups 2 and
  // 4 repeat and keep just their last match, so they are not used.
  const std::regex record(
      "  op  res 128 bits ([0-9A-F]{8})( [0-9A-F]{8}){3}\n"
      "  emu res 128 bits ([0-9A-F]{8})( [0-9A-F]{8}){3}\n");
  ASSERT_TRUE(std::regex_search(trace, words, record)) << trace;
  const unsigned long processorWord = std::stoul(words[1], nullptr, 16);
  const unsigned long modelWord = std::stoul(words[3], nullptr, 16);
  // Byte 0 of the record is the low byte of the first little-endian word, and the addition wraps
  // within that byte: 0xC0 + 0x5A = 0x11A leaves 0x1A. The mask drops the carry, and the next
  // check shows that the upper three bytes did not change.
  EXPECT_EQ((modelWord & 0xFFFFFF00) | ((processorWord + 0x5A) & 0xFF), modelWord);
  EXPECT_EQ(modelWord & 0xFFFFFF00, processorWord & 0xFFFFFF00);
  EXPECT_EQ(Occurrences(trace, "Running general register tests"), 0) << "the run ends there";
}

TEST_F(InstructionTestFixture, OnlyTheFirstFourDifferingRecordsAreDumped) {
  // Seven records differ. Those dumped are 1, 3, 5 and 7, at offsets 16, 48, 80 and 112; record 9
  // would be at 144.
  DisagreeingInstructionTest test(device, OP_PSUBW, {1, 3, 5, 7, 9, 11, 13});
  DebugCapture debug;
  EXPECT_EQ(Verdict(test), "MMX subtract instruction");
  const std::string trace = debug.Text();
  EXPECT_EQ(Occurrences(trace, "Compare FAILED: opcode 8, opsize 16"), 4);
  EXPECT_NE(trace.find("offset 112\n"), std::string::npos) << "record 7 is the fourth";
  EXPECT_EQ(trace.find("offset 144\n"), std::string::npos) << "record 9 is not dumped";
}

TEST_F(InstructionTestFixture, AModelErrorFailsItsGroup) {
  // No byte is changed, so the comparison finds nothing and the error returned by RunModel is the
  // sole cause of the failure.
  DisagreeingInstructionTest test(device, OP_PCMPEQB, {});
  test.modelError = true;
  EXPECT_EQ(Verdict(test), "MMX compare instruction");
}

TEST_F(InstructionTestFixture, ASubtestThatReturnsFalseEndsTheRunBeforeAnyInstructionCheck) {
  class Declining : public NCPUSubTestOf<Declining> {
   public:
    std::string GetRealClassName() const override { return "Declining"; }
    bool DoRun(XmlObject const&, std::ostringstream&) override { return false; }
  };
  class WithDecliningSubtest : public DisagreeingInstructionTest {
   public:
    using DisagreeingInstructionTest::DisagreeingInstructionTest;
    // The list owns its entries, so the old one is deleted before its slot is reused, and the new
    // one then belongs to the test. Slot 1 is the middle subtest: the one before it still passes
    // first.
    void Decline() {
      delete subtests[1];
      subtests[1] = new Declining;
    }
  };
  WithDecliningSubtest test(device, OP_PADDB, {});
  test.Decline();
  EXPECT_EQ(Verdict(test), "failed");
  EXPECT_EQ(test.modelRuns, 0);
  EXPECT_EQ(test.output.str(), "");
}

TEST_F(InstructionTestFixture, AFailedRunWritesItsOperandSeedsAndTheyDrawTheSameOperands) {
  DisagreeingInstructionTest test(device, OP_PMULLW, {4});
  ASSERT_EQ(Verdict(test), "MMX multiply instruction");
  unsigned int firstSeed = 0, secondSeed = 0, base = 0;
  const std::string output = test.output.str();
  // sscanf returns the number of values it converted, so 3 means that both seeds and the base were
  // found in this wording.
  ASSERT_EQ(std::sscanf(output.c_str(), "Operand seeds: %u %u (QVS_SEED=%u", &firstSeed,
                        &secondSeed, &base),
            3)
      << output;
  EXPECT_EQ(base, cRandomNumber::GetClockSeedBase());
  // The register size and record count must equal those of the run, or the same seed would fill a
  // different number of bytes. Only the first operand is drawn again; the second seed is just
  // parsed.
  simdArray again(simdArray::MMX_SIZE, InstructionTest::kRecords);
  again.SetSeed(firstSeed);
  again.Randomize();
  // The sizes must agree first, since memcmp reads the full length from both buffers.
  ASSERT_EQ(test.lastFirstOperand.size(), again.SizeInBytes());
  EXPECT_EQ(std::memcmp(test.lastFirstOperand.data(), again.GetData(), again.SizeInBytes()), 0);
}

// The series of doubles (base + 2.34214) + k that a generator with seed 0 gives: three draws r1,
// r2, r3 make base = (r2 x 1000 + r1 / 1000 in single precision) + r3.
std::vector<double> SeedZeroSeries(cRandomNumber& random, std::size_t lanes) {
  // Each draw advances the caller's generator, so the order of these statements matters and a
  // second call continues with draws four to six.
  const unsigned int r1 = random.GetRandomNumber(255);
  const unsigned int r2 = random.GetRandomNumber(255);
  const unsigned int r3 = random.GetRandomNumber(255);
  // The volatile variables make each step round to its declared type. For draws 100, 50 and 7, f
  // is 50000.1 rounded to single precision, 50000.1015625; base is then 50007.1015625 and start
  // 50009.4437025.
  volatile float fraction = static_cast<float>(r1) / 1000.0f;
  volatile float f = static_cast<float>(r2) * 1000.0f + fraction;
  volatile double base = static_cast<double>(f) + r3;
  volatile double start = base + 2.34214;
  std::vector<double> series;
  for (std::size_t k = 0; k < lanes; ++k) {
    // Each lane is computed from start, not from the lane before it, so rounding errors do not add
    // up along the series.
    volatile double lane = start + static_cast<double>(k);
    series.push_back(static_cast<double>(lane));
  }
  return series;
}

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble; a
// remainder shorter than a double is dropped.
std::vector<double> Doubles(const std::vector<std::uint8_t>& bytes) {
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

TEST_F(InstructionTestFixture, SseOperandsAreTheSeriesOfTheGeneratorWithSeedZero) {
  // The model is left unaltered. OP_ADDPD is the target only so that both of its operands are
  // recorded.
  DisagreeingInstructionTest test(device, OP_ADDPD, {});
  ASSERT_EQ(Verdict(test), "passed");
  cRandomNumber random(0);
  const std::size_t lanes = simdArray::SSE_SIZE * InstructionTest::kRecords / sizeof(double);
  const std::vector<double> first = SeedZeroSeries(random, lanes);
  const std::vector<double> second = SeedZeroSeries(random, lanes);
  EXPECT_EQ(Doubles(test.targetFirstOperand), first);
  EXPECT_EQ(Doubles(test.targetSecondOperand), second);
  EXPECT_NE(first[0], second[0]) << "three further draws for the second array";
}

// Only floating-point results may differ from the model by rounding (1 or 255 in a byte, or the
// processor's byte 128 above); every integer lane and every MMX result must match exactly.
TEST_F(InstructionTestFixture, OnlyFloatingPointResultsPassWithinRounding) {
  // A record whose processor result (MOVQ: the second operand's low double of the record) has a
  // byte of 0x80 or more, so that the model's byte 128 below it is the rounding rule's +128.
  cRandomNumber random(0);
  const std::size_t lanes = simdArray::SSE_SIZE * InstructionTest::kRecords / sizeof(double);
  // The result is dropped on purpose: the call moves the generator past the first operand's three
  // draws, so the next call gives the second operand.
  SeedZeroSeries(random, lanes);
  const std::vector<double> second = SeedZeroSeries(random, lanes);
  std::uint32_t record = 0;
  std::uint8_t bytes[8];
  // Steps through the operand by four doubles, 32 bytes, per record. The ASSERT ends a search that
  // finds no fitting byte. For a processor byte of 0x93 the model's becomes 0x93 + 0x80 = 0x113,
  // stored as 0x13, which is 128 below.
  for (;; ++record) {
    ASSERT_LT(record, InstructionTest::kRecords / 2);
    std::memcpy(bytes, &second[4 * record], sizeof bytes);
    if (bytes[5] >= 0x80) break;
  }
  // The delta wraps within its byte, so 0xFF means one below. The SUBPD row has the 128 in the
  // direction that is not tolerated. The MOVQ row has it in the tolerated direction and must fail
  // all the same, because that result is not subject to rounding.
  const struct {
    const char* what;
    opcode op;
    std::uint8_t delta;  // added to the model's byte
    std::uint32_t byte;
    std::uint32_t record;
    const char* verdict;
  } cases[] = {
      {"ADDPD, lowest byte one off", OP_ADDPD, 1, 0, 5, "passed"},
      {"MAXPD, lowest byte one below", OP_MAXPD, 0xFF, 8, 2, "passed"},
      {"SUBPD, the model's sign byte 128 above", OP_SUBPD, 0x80, 7, 3, "SSE instruction"},
      {"PADDB, MMX, lowest byte one off", OP_PADDB, 1, 0, 0, "MMX add instruction"},
      {"PAVGW, an integer lane one off", OP_PAVGW, 1, 0, 7, "SSE instruction"},
      {"CVTPD2DQ, an integer one off", OP_CVTPD2DQ, 0xFF, 4, 1, "SSE instruction"},
      {"MOVQ, the processor's byte 128 above", OP_MOVQ_XMM, 0x80, 5, record, "SSE instruction"},
  };
  for (const auto& c : cases) {
    // A new test object for each row, so that no output or recorded operand carries over from the
    // row before.
    DisagreeingInstructionTest test(device, c.op, {c.record}, c.delta, c.byte);
    EXPECT_EQ(Verdict(test), c.verdict) << c.what;
  }
}

std::string RunSeedProbe(const std::string& seed) {
  // The variable is set for the child process alone, so each call starts a new process with its
  // own seed base and this process keeps its own.
  const std::string command =
      "QVS_SEED=" + seed + " " + std::string(QVS_BIN_DIR) + "/instruction_seed_probe";
  // unique_ptr does not call pclose on a null pipe; a failed popen gives an empty text, which the
  // caller's searches then report.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  return text;
}

TEST(InstructionTestReplay, TheSeedAFailedRunNamesDrawsTheSameOperandsInANewRun) {
  if (!cpuUtilHasFeatureMMX()) GTEST_SKIP() << "no MMX on this processor";
  const std::string first = RunSeedProbe("4242");
  EXPECT_NE(first.find("MMX multiply instruction\nOperand seeds: "), std::string::npos) << first;
  EXPECT_NE(first.find("(QVS_SEED=4242 draws them again)"), std::string::npos) << first;
  // The whole output must repeat, both operand seeds included. The run with 4243 shows that the
  // match comes from the seed and not from a fixed text.
  EXPECT_EQ(RunSeedProbe("4242"), first);
  EXPECT_NE(RunSeedProbe("4243"), first);
}

// runTest through the component on this machine's first processor package, then the same test
// restored from the component's state file.
TEST(InstructionTestRun, RunTestPassesOnPhysicalCpu0AndAfterARestoreFromTheStateFile) {
  if (!cpuUtilHasFeatureMMX()) GTEST_SKIP() << "no MMX on this processor";
  CPUTestComponent component;
  component.eventCallback = &EventRecorder::Callback;
  SetComponentContext(&component);
  // Identification comes before the first runTest. The restored component gets no such command, so
  // its device and test have to come from the state file.
  component.ExecuteXMLCommand("<id/>");
  const std::string command = "<runTest device='PHYSICALCPU0' test='mmxRegisterTest'/>";
  const XmlObject first(component.ExecuteXMLCommand(command));
  EXPECT_EQ(first.GetAttributeValue("currentState"), "passed") << first.GetXmlString();

  std::ostringstream bytes;
  optstream out(bytes);
  out << static_cast<const Persistent*>(&component);
  std::istringstream in(bytes.str());
  iptstream reader(in);
  Persistent* read = nullptr;
  reader >> read;
  std::unique_ptr<Persistent> owned(read);
  auto* restored = dynamic_cast<CPUTestComponent*>(read);
  ASSERT_NE(restored, nullptr);
  restored->eventCallback = &EventRecorder::Callback;
  // Both components are alive here, so the context must be switched before the second command. It
  // is cleared at the end, before either object is destroyed, so that it does not point to a dead
  // one.
  SetComponentContext(restored);
  const XmlObject second(restored->ExecuteXMLCommand(command));
  EXPECT_EQ(second.GetAttributeValue("currentState"), "passed") << second.GetXmlString();
  SetComponentContext(nullptr);
}

}  // namespace
