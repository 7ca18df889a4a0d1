// The stress test's run: repetitions taken from the command, one worker per logical processor of
// its package in the system's topology, progress from the shared count, a fault in
// one worker failing the run once the others are done, and a cancel that ends every worker (by its
// stop request or by cancelling its thread) and deletes it. Workloads are replaced through the
// test seam where their arithmetic does not matter; the real ones run on this machine's package.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "boundary/CPUTestComponent.h"
#include "cpu/CPUDevice.h"
#include "framework/ComponentContext.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "processor_tests/CpufreqSupport.h"
#include "processor_tests/DebugCapture.h"
#include "processor_tests/StressTest.h"
#include "runtime/SanitizerLimits.h"
#include "runtime/WaitUntil.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"
#include "support/StateBytes.h"

namespace {

// Replaces the workloads of every worker for the life of a test.
class WorkloadScope {
 public:
  explicit WorkloadScope(CpuStressThread::Workload integer, CpuStressThread::Workload realNum)
      : workloads_{integer, realNum}, previous_(CpuStressThread::UseWorkloads(&workloads_)) {}
  WorkloadScope(const WorkloadScope&) = delete;
  WorkloadScope& operator=(const WorkloadScope&) = delete;
  ~WorkloadScope() { CpuStressThread::UseWorkloads(previous_); }

 private:
  const CpuStressThread::Workloads workloads_;
  const CpuStressThread::Workloads* const previous_;
};

std::atomic<int> realNumCalls{0};
std::atomic<int> entered{0};
std::atomic<int> unwound{0};
std::atomic<bool> faultInjected{false};
std::mutex processorsMutex;
std::set<int> processors;

int Instant(char*) { return 0; }

int Brief(char*) {
  ++entered;
  SleepMS(2);
  return 0;
}

// The first worker to reach its fourth repetition reports a floating-point fault there.
int FaultInFourthRepetition(char* description) {
  thread_local int calls = 0;
  ++realNumCalls;
  if (++calls == 4 && !faultInjected.exchange(true)) {
    std::snprintf(description, CpuStressThread::kFaultDescriptionSize, "injected fault");
    return 2;
  }
  return 0;
}

int RecordProcessor(char*) {
  std::lock_guard<std::mutex> lock(processorsMutex);
  processors.insert(sched_getcpu());
  return 0;
}

// The workloads' arrays as a right processor computes them, made once.
const CpuStressThread::IntegerArrays& RightIntegerResults() {
  static const CpuStressThread::IntegerArrays arrays = [] {
    CpuStressThread::IntegerArrays computed;
    CpuStressThread::ComputeInteger(computed);
    return computed;
  }();
  return arrays;
}

const CpuStressThread::RealNumArrays& RightRealNumResults() {
  static const CpuStressThread::RealNumArrays arrays = [] {
    CpuStressThread::RealNumArrays computed;
    CpuStressThread::ComputeRealNum(computed);
    return computed;
  }();
  return arrays;
}

constexpr int kFaultyProcessor = 1;
constexpr int kFaultyElement = 9000;

// The integer workload of a processor whose divider is wrong at one element: only on logical
// processor 1, where the worker pinned there runs it.
int WrongQuotientOnOneProcessor(char* description) {
  if (sched_getcpu() != kFaultyProcessor) return CpuStressThread::IntegerStress(description);
  CpuStressThread::IntegerArrays arrays;
  CpuStressThread::ComputeInteger(arrays);
  ++arrays.quotient[kFaultyElement];
  return CpuStressThread::CheckInteger(arrays, description);
}

// What the integer check says of WrongQuotientOnOneProcessor's element.
std::string WrongQuotientDescription() {
  const auto& right = RightIntegerResults();
  char named[CpuStressThread::kFaultDescriptionSize];
  std::snprintf(named, sizeof named, "iA=%08x, iB=%08x, iC=%08x, iD=%08x",
                right.dividend[kFaultyElement], right.divisor[kFaultyElement],
                right.quotient[kFaultyElement] + 1, right.remainder[kFaultyElement]);
  return named;
}

// Counts its unwinding: a cancelled worker runs the destructors of its frames.
struct UnwindMark {
  UnwindMark() = default;
  UnwindMark(const UnwindMark&) = delete;
  UnwindMark& operator=(const UnwindMark&) = delete;
  ~UnwindMark() { ++unwound; }
};

// Ignores stop requests: only cancelling its thread ends it.
int BlockUntilCancelled(char*) {
  const UnwindMark mark;
  ++entered;
  for (;;) SleepMS(10);
}

// Set while a cancelled worker is to stay in its exit path.
std::atomic<bool> holdInExit{false};

// Unwound when its worker is cancelled: keeps the thread inside its exit path while held. It
// yields rather than sleeps, since a sleep is a cancellation point.
struct HeldWhileUnwinding {
  HeldWhileUnwinding() = default;
  HeldWhileUnwinding(const HeldWhileUnwinding&) = delete;
  HeldWhileUnwinding& operator=(const HeldWhileUnwinding&) = delete;
  ~HeldWhileUnwinding() {
    ++unwound;
    while (holdInExit) sched_yield();
  }
};

int BlockUntilCancelledThenHold(char*) {
  const HeldWhileUnwinding held;
  ++entered;
  for (;;) SleepMS(10);
}

class StressRun : public testing::Test {
 protected:
  StressRun() {
    realNumCalls = 0;
    entered = 0;
    unwound = 0;
    faultInjected = false;
    processors.clear();
  }

  CPUDevice* AddPackage(std::uint16_t cores, bool hyperthreading) {
    auto* device = new CPUDeviceLx32("PHYSICALCPU");
    device->numberOfCores = cores;
    device->htEnabled = hyperthreading;
    scope.component.devices.insert(device);
    return device;
  }

  // Runs `test` on a thread of its own until `workers` workers are inside their workload, calls
  // `whileRunning`, cancels and returns the verdict.
  template <typename WhileRunning>
  bool RunUntilCanceled(StressTest& test, int workers, WhileRunning whileRunning) {
    std::atomic<bool> verdict{true};
    XmlObject command("<runTest repetitions='32767'/>");
    test.cancelRequested = false;
    std::thread runner([&] { verdict = test.DirectDoRun(command); });
    const bool started = WaitUntil([&] { return entered >= workers; });
    if (started) whileRunning();
    test.cancelRequested = true;
    runner.join();
    EXPECT_TRUE(started);
    return verdict;
  }

  ComponentScope scope;
};

TEST_F(StressRun, RepetitionsAreClampedToTheirRange) {
  const struct {
    const char* command;
    int repetitions;
  } cases[] = {{"<runTest repetitions='0'/>", 1},         {"<runTest repetitions='-5'/>", 1},
               {"<runTest repetitions='40000'/>", 32767}, {"<runTest/>", 1000},
               {"<runTest repetitions='abc'/>", 1},       {"<runTest repetitions='25'/>", 25}};
  for (const auto& expected : cases) {
    EXPECT_EQ(StressTest::Repetitions(XmlObject(expected.command)), expected.repetitions)
        << expected.command;
  }
}

// Package 0 of four processors; package 1 numbered as hyperthreaded machines number it, its
// siblings after every first thread.
const char* const kTwoPackages =
    "<platform><affinity mask='0x3FF'/><package id='0' processors='0-3'/>"
    "<package id='1' processors='4-5 8-9'/></platform>";

TEST_F(StressRun, WorkersTakeTheLogicalProcessorsOfTheirPackage) {
  const PlatformScope platform = PlatformScope::FromText(kTwoPackages);
  AddPackage(4, false);
  CPUDevice* second = AddPackage(2, true);
  ASSERT_EQ(second->name, "PHYSICALCPU1");
  const StressTest secondTest(second);
  EnableDebugOutput(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(secondTest.WorkerCount(), 4);
  const std::string trace = testing::internal::GetCapturedStderr();
  EnableDebugOutput(false);
  EXPECT_EQ(trace, " Is Hyperthreading enabled 1\n");
  EXPECT_EQ(secondTest.PackageIndex(), 1);
  EXPECT_EQ(StressTest::WorkerProcessors(1, 4), (std::vector<int>{4, 5, 8, 9}));
  EXPECT_EQ(StressTest::WorkerProcessors(0, 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(StressTest::WorkerProcessors(1, 6), (std::vector<int>{4, 5, 8, 9, 4, 5}))
      << "more workers than processors stay on the package";
  EXPECT_EQ(StressTest::WorkerProcessors(2, 2), (std::vector<int>{-1, -1}))
      << "a package the system does not know: unpinned";

  second->name = "CPU1";
  EXPECT_THROW(static_cast<void>(secondTest.PackageIndex()), std::out_of_range)
      << "a name shorter than PHYSICALCPU";
}

TEST_F(StressRun, EachWorkerRunsOnItsOwnLogicalProcessor) {
  if (!CanRunOnFirstProcessors(10)) GTEST_SKIP() << "needs logical processors 0 to 9";
  const PlatformScope platform = PlatformScope::FromText(kTwoPackages);
  AddPackage(4, false);
  StressTest test(AddPackage(2, true));
  const WorkloadScope workloads(Instant, RecordProcessor);
  EXPECT_TRUE(test.DirectDoRun(XmlObject("<runTest repetitions='3'/>")));
  EXPECT_EQ(processors, (std::set<int>{4, 5, 8, 9}));
}

TEST_F(StressRun, IntegerOperandsStartFromTheTables) {
  const auto& arrays = RightIntegerResults();
  EXPECT_EQ(arrays.dividend[0], 0x00001002u);
  EXPECT_EQ(arrays.divisor[0], 3u);
  EXPECT_EQ(arrays.divisor[7], 23u);
  // The accumulator wraps: after the third increment it has passed 2^32.
  EXPECT_EQ(arrays.dividend[2],
            static_cast<std::uint32_t>(1u + 0x00001001u + 0x0290FEEDu + 0xE00E0303u));
  EXPECT_EQ(arrays.dividend[8], arrays.dividend[7] + 0x00001001u);
}

TEST_F(StressRun, BothWorkloadsFindNoFaultOnThisProcessor) {
  char description[CpuStressThread::kFaultDescriptionSize] = "";
  EXPECT_EQ(CpuStressThread::IntegerStress(description), 0) << description;
  EXPECT_EQ(CpuStressThread::RealNumStress(description), 0) << description;
}

TEST_F(StressRun, TheIntegerCheckFailsAtTheFirstWrongQuotientOrRemainder) {
  using Arrays = CpuStressThread::IntegerArrays;
  const struct {
    const char* what;
    std::vector<int> corrupted;  // each gets the change; the first listed is the first in order
    void (*change)(Arrays&, int);
  } cases[] = {
      {"quotient one above at the first element", {0}, [](Arrays& a, int k) { ++a.quotient[k]; }},
      {"quotient one below", {77777}, [](Arrays& a, int k) { --a.quotient[k]; }},
      {"remainder one above at the last element",
       {CpuStressThread::kElements - 1},
       [](Arrays& a, int k) { ++a.remainder[k]; }},
      {"remainder one below", {4242}, [](Arrays& a, int k) { --a.remainder[k]; }},
      {"two wrong elements: the earlier one is named",
       {100, 500},
       [](Arrays& a, int k) { a.quotient[k] += 2; }},
  };
  for (const auto& c : cases) {
    Arrays arrays = RightIntegerResults();
    for (const int k : c.corrupted) c.change(arrays, k);
    const int k = *std::min_element(c.corrupted.begin(), c.corrupted.end());
    char description[CpuStressThread::kFaultDescriptionSize] = "";
    EXPECT_EQ(CpuStressThread::CheckInteger(arrays, description), 1) << c.what;
    char expected[CpuStressThread::kFaultDescriptionSize];
    std::snprintf(expected, sizeof expected, "iA=%08x, iB=%08x, iC=%08x, iD=%08x",
                  arrays.dividend[k], arrays.divisor[k], arrays.quotient[k], arrays.remainder[k]);
    EXPECT_STREQ(description, expected) << c.what;
  }
  char description[CpuStressThread::kFaultDescriptionSize] = "";
  EXPECT_EQ(CpuStressThread::CheckInteger(RightIntegerResults(), description), 0) << description;
}

TEST_F(StressRun, TheFloatingPointCheckJudgesRelativeErrorsAgainstItsMargin) {
  using Arrays = CpuStressThread::RealNumArrays;
  // Element k uses row k mod 8 of the tables: rows 1 and 7 have values near 1e83 and 1e63, row 6
  // near 1e4, and rows 3 and 5 (10^-17 and 10^-74) are too small to judge.
  const struct {
    const char* what;
    int element;
    void (*change)(Arrays&, int);
    const char* named;  // the description's third value, or null when the check passes
    double margin;      // the relative error, to the value, that the description gives
  } cases[] = {
      {"quotient 2e-7 too large", 8 * 1000 + 1, [](Arrays& a, int k) { a.quotient[k] *= 1 + 2e-7; },
       "fC", 2e-7},
      {"quotient 2e-7 too small", 8 * 16383 + 6,
       [](Arrays& a, int k) { a.quotient[k] *= 1 - 2e-7; }, "fC", 2e-7},
      {"quotient 5e-8 off is within the margin", 8 * 1000 + 1,
       [](Arrays& a, int k) { a.quotient[k] *= 1 + 5e-8; }, nullptr, 0},
      {"sum with one addition too many", 8 * 3 + 7,
       [](Arrays& a, int k) { a.sum[k] += a.value[k]; }, "fD", 1},
      {"sum short by 2e-7 of the value", 0, [](Arrays& a, int k) { a.sum[k] -= a.value[k] * 2e-7; },
       "fD", 2e-7},
      {"sum 5e-8 of the value off is within the margin", 0,
       [](Arrays& a, int k) { a.sum[k] += a.value[k] * 5e-8; }, nullptr, 0},
      {"a value too small to judge", 8 * 5 + 3,
       [](Arrays& a, int k) {
         a.quotient[k] *= 2;
         a.sum[k] = 0;
       },
       nullptr, 0},
  };
  for (const auto& c : cases) {
    Arrays arrays = RightRealNumResults();
    const int k = c.element;
    c.change(arrays, k);
    char description[CpuStressThread::kFaultDescriptionSize] = "";
    const int fault = CpuStressThread::CheckRealNum(arrays, description);
    if (!c.named) {
      EXPECT_EQ(fault, 0) << c.what << ": " << description;
      continue;
    }
    EXPECT_EQ(fault, 2) << c.what;
    const double third = std::string(c.named) == "fC" ? arrays.quotient[k] : arrays.sum[k];
    char expected[CpuStressThread::kFaultDescriptionSize];
    std::snprintf(expected, sizeof expected, "fA=%le, fB=%lf, %s=%le, absmar=", arrays.value[k],
                  arrays.divisor[k], c.named, third);
    const std::string text = description;
    ASSERT_EQ(text.rfind(expected, 0), 0u) << c.what << ": " << text;
    const double margin = std::stod(text.substr(std::strlen(expected)));
    EXPECT_NEAR(margin, c.margin, c.margin * 1e-3) << c.what;
  }
  char description[CpuStressThread::kFaultDescriptionSize] = "";
  EXPECT_EQ(CpuStressThread::CheckRealNum(RightRealNumResults(), description), 0) << description;
}

TEST_F(StressRun, AFaultFailsTheRunOnceTheOtherWorkersAreDone) {
  StressTest test(AddPackage(2, false));
  const WorkloadScope workloads(Instant, FaultInFourthRepetition);
  EnableDebugOutput(true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(test.DirectDoRun(XmlObject("<runTest repetitions='10'/>")));
  const std::string trace = testing::internal::GetCapturedStderr();
  EnableDebugOutput(false);
  EXPECT_NE(trace.find("Register test\nStress floating point\ninjected fault\nRepetitions: 4\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(realNumCalls, 4 + 10) << "the other worker did all its repetitions";
  EXPECT_TRUE(test.workers.empty());
  EXPECT_EQ(CpuStressThread::Instances(), 0);
}

TEST_F(StressRun, AWrongQuotientOnOneProcessorFailsTheRunAndNamesThatProcessor) {
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs logical processors 0 and 1";
  StressTest test(AddPackage(2, false));
  const WorkloadScope workloads(WrongQuotientOnOneProcessor, CpuStressThread::RealNumStress);
  EnableDebugOutput(true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(test.DirectDoRun(XmlObject("<runTest repetitions='3'/>")));
  const std::string trace = testing::internal::GetCapturedStderr();
  EnableDebugOutput(false);
  const std::string named = WrongQuotientDescription();
  EXPECT_NE(trace.find("Register test\nStress integer math\n" + named +
                       "\nRepetitions: 1\nLogical processor: 1\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(Occurrences(trace, "Stress integer math"), 1) << "processor 0 computed right";
  EXPECT_EQ(CpuStressThread::Instances(), 0);
}

// A host that asks for attribution gets the failing worker's fault and processor in the result;
// one that does not sees the result it always saw.
TEST_F(StressRun, AttributionPutsTheFailingWorkersFaultAndProcessorInTheResult) {
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs logical processors 0 and 1";
  const std::string named = WrongQuotientDescription();
  const struct {
    const char* attribute;
    std::string key;
    std::string detail;
    std::string textEnd;
  } cases[] = {
      {"", "Missing Error Description", "", ""},
      {" attribution='0'", "Missing Error Description", "", ""},
      {" attribution='1'", "Stress integer math", named, "Stress integer math, Ran on CPU 1"},
  };
  StressTest test(AddPackage(2, false));
  const WorkloadScope workloads(WrongQuotientOnOneProcessor, CpuStressThread::RealNumStress);
  for (const auto& c : cases) {
    XmlObject command("<runTest repetitions='3' retries='0'" + std::string(c.attribute) + "/>");
    // The test's own thread stays on processor 0, so that only the worker can be on processor 1.
    std::string reply;
    std::thread runner([&] {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(0, &first);
      sched_setaffinity(0, sizeof first, &first);
      reply = test.Run(command);
    });
    runner.join();
    XmlObject result(reply);
    EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), xmldef::failed) << c.attribute;
    const std::vector<XmlObject*> errors = result.FindObjects(xmldef::error);
    ASSERT_EQ(errors.size(), 1u) << c.attribute;
    EXPECT_EQ(errors[0]->GetAttributeValue(xmldef::key), c.key) << c.attribute;
    EXPECT_EQ(errors[0]->GetAttributeValue(xmldef::detail), c.detail) << c.attribute;
    const std::string& text = errors[0]->content;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.textEnd.size())), c.textEnd)
        << text;
  }
}

TEST_F(StressRun, ProgressComesInStepsOfFiveAndRunsRepeat) {
  StressTest test(AddPackage(2, false));
  const WorkloadScope workloads(Brief, Brief);
  for (int run = 1; run <= 2; ++run) {
    EventRecorder::Instance().Clear();
    XmlObject command("<runTest repetitions='10'/>");
    const XmlObject result(test.Run(command));
    EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), xmldef::passed) << "run " << run;
    std::vector<int> shown;
    for (const XmlObject& update : EventRecorder::Instance().EventsNamed(xmldef::diagUpdate)) {
      shown.push_back(std::stoi(update.GetAttributeValue(xmldef::percentComplete)));
    }
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 100);
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
      EXPECT_EQ(shown[i] % 5, 0) << "run " << run;
      EXPECT_LT(shown[i - 1], shown[i]) << "sent only when it changes";
      EXPECT_LE(shown[i], 95);
    }
    EXPECT_TRUE(test.workers.empty());
  }
}

TEST_F(StressRun, ACancelEndsAndDeletesEveryWorker) {
  SKIP_CANCELLATION_UNDER_ASAN();
  const struct {
    const char* what;
    CpuStressThread::Workload realNum;
    int unwound;
  } cases[] = {{"workers that end on the stop request", Brief, 0},
               {"workers that only a thread cancel ends", BlockUntilCancelled, 3}};
  StressTest test(AddPackage(3, false));
  for (const auto& workers : cases) {
    entered = 0;
    unwound = 0;
    const WorkloadScope workloads(Instant, workers.realNum);
    EXPECT_FALSE(RunUntilCanceled(test, 3, [] {})) << workers.what;
    EXPECT_TRUE(test.workers.empty()) << workers.what;
    EXPECT_EQ(CpuStressThread::Instances(), 0) << workers.what;
    EXPECT_EQ(unwound, workers.unwound) << workers.what;
  }
}

TEST_F(StressRun, ACancelledWorkerIsDeletedOnlyOnceItsThreadHasLeft) {
  SKIP_CANCELLATION_UNDER_ASAN();
  StressTest test(AddPackage(2, false));
  const WorkloadScope workloads(Instant, BlockUntilCancelledThenHold);
  holdInExit = true;
  std::atomic<bool> returned{false};
  bool verdict = true;
  test.cancelRequested = false;
  std::thread runner([&] {
    verdict = test.DirectDoRun(XmlObject("<runTest repetitions='32767'/>"));
    returned = true;
  });
  EXPECT_TRUE(WaitUntil([] { return entered >= 2; }));
  test.cancelRequested = true;
  EXPECT_TRUE(WaitUntil([] { return unwound >= 2; })) << "both workers cancelled";
  SleepMS(200);  // time enough for StopThreads to delete a worker too early
  EXPECT_EQ(CpuStressThread::Instances(), 2) << "a worker was deleted while its thread was leaving";
  EXPECT_FALSE(returned);
  holdInExit = false;
  runner.join();
  EXPECT_FALSE(verdict);
  EXPECT_EQ(CpuStressThread::Instances(), 0);
  EXPECT_TRUE(test.workers.empty());
}

TEST_F(StressRun, OnlyOneStressRunAtATime) {
  SKIP_CANCELLATION_UNDER_ASAN();
  StressTest running(AddPackage(1, false));
  StressTest second(AddPackage(1, false));
  const WorkloadScope workloads(Instant, Brief);
  EXPECT_FALSE(RunUntilCanceled(running, 1, [&] {
    // Busy is no processor failure: blocked, as on a locked device, with nothing "failed" in the
    // reply that would write the failure version file.
    XmlObject command("<runTest repetitions='1' retries='0'/>");
    const std::string reply = second.Run(command);
    XmlObject result(reply);
    EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), xmldef::blocked) << reply;
    const XmlObject* output = result.FindFirstMatch(xmldef::output, "");
    ASSERT_NE(output, nullptr) << reply;
    EXPECT_EQ(output->content, "Another stress test is running");
    EXPECT_EQ(reply.find("failed"), std::string::npos) << reply;
    EXPECT_TRUE(second.workers.empty());
  }));
  EXPECT_TRUE(second.DirectDoRun(XmlObject("<runTest repetitions='1'/>")))
      << "free again after the first run";
}

TEST_F(StressRun, ACopyOrARestoredTestStartsWithoutWorkers) {
  StressTest test(nullptr);  // without a device: a restored device would belong to no one here
  test.workers.push_back(nullptr);  // as if a run were under way
  EXPECT_TRUE(StressTest(test).workers.empty());
  const auto back = ReadBack<StressTest>(Written(test));
  ASSERT_NE(back, nullptr) << "registered under its class name";
  EXPECT_EQ(back->name, "stressTest");
  EXPECT_TRUE(back->workers.empty());
  test.workers.clear();
}

TEST(StressThisMachine, TenRepetitionsOnTheFirstPackagePass) {
  CPUTestComponent component;
  component.eventCallback = &EventRecorder::Callback;
  SetComponentContext(&component);
  component.ExecuteXMLCommand("<id/>");
  const XmlObject result(component.ExecuteXMLCommand(
      "<runTest device='PHYSICALCPU0' test='stressTest' repetitions='10'/>"));
  SetComponentContext(nullptr);
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), xmldef::passed)
      << result.GetXmlString();
}

}  // namespace
