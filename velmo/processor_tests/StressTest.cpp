// The stress test's run and its workers: the two workloads with their checks, the shared count and
// its locks, progress from the count, and stopping or cancelling every worker before it is deleted.
#include "processor_tests/StressTest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/PackageTopology.h"
#include "cpu/cpuxml.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/CompilerBarrier.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"

VELMO_EXPORT ClassRegistrar<StressTest> StressTestClassRegistrar;

namespace {

const char* const defreps = "1000";
constexpr int kMinRepetitions = 1;
constexpr int kMaxRepetitions = 32767;
constexpr unsigned int kStopGraceMS = 100;
// Short enough that progress and a cancel are seen at once, long enough that the test thread
// takes no processor from the workers.
constexpr unsigned int kPollMS = 5;
const char* const kPackagePrefix = "PHYSICALCPU";

constexpr int kElements = CpuStressThread::kElements;
constexpr int kIntegerFault = 1;
constexpr int kRealNumFault = 2;
constexpr double kThreshold = 1e-07;
constexpr std::uint32_t kDivisors[8] = {3, 5, 7, 11, 13, 17, 19, 23};
constexpr std::uint32_t kIncrements[8] = {0x00001001, 0x0290FEED, 0xE00E0303, 0xA5A50007,
                                          0x20E0100D, 0x4022007F, 0x07006309, 0x00000001};
constexpr int kExponents[8] = {3, 83, 15, -17, 11, -74, -5, 63};

std::atomic<const CpuStressThread::Workloads*> workloadsInForce{&CpuStressThread::kStressWorkloads};
std::atomic<int> instances{0};
// The count and the locks are shared by every stress run, so only one may run at a time.
std::atomic<bool> runInProgress{false};

// In blocks of the tables' eight rows, so that each row is a constant the compiler can place in
// the code: position-independent code on i386 has too few registers left to keep the tables near.
static_assert(kElements % 8 == 0, "whole blocks of eight elements");
inline void FillIntegerOperands(std::uint32_t* dividend, std::uint32_t* divisor) {
  std::uint32_t accumulator = 1;
  for (int block = 0; block < kElements; block += 8) {
    for (int row = 0; row < 8; ++row) {
      accumulator += kIncrements[row];
      dividend[block + row] = accumulator;
      divisor[block + row] = kDivisors[row];
    }
  }
}

// The relative margin of a difference, 0 where the value is too small to judge.
double Margin(double difference, double value) {
  if (value > kThreshold && std::fabs(difference) > kThreshold) {
    return std::fabs(difference / value);
  }
  return 0.0;
}

// A fault only a scripted platform can ask for, to test hosts (hostapi/dvm.h): the worker on that
// processor computes its first quotient one too large, which the integer check then finds.
bool ScriptedFaultOn(int processor) {
  return processor >= 0 && dvmIsRoutineFaultScripted(static_cast<std::uint32_t>(processor));
}

int ScriptedWrongQuotient(char* description) {
  CpuStressThread::IntegerArrays arrays;
  CpuStressThread::ComputeInteger(arrays);
  ++arrays.quotient[0];
  return CpuStressThread::CheckInteger(arrays, description);
}

const CpuStressThread::Workloads kScriptedFaultWorkloads = {&ScriptedWrongQuotient,
                                                            &CpuStressThread::RealNumStress};

// By the processor's number, so that a package numbered above 31 is reached too.
bool PinToLogicalProcessor(int processor) {
  if (processor < 0) return false;
  try {
    assignCurrentThreadToCPU_Core(static_cast<unsigned long>(processor));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

const CpuStressThread::Workloads CpuStressThread::kStressWorkloads = {
    &CpuStressThread::IntegerStress, &CpuStressThread::RealNumStress};
int CpuStressThread::CurrentIterationCount = 0;
std::unique_ptr<std::mutex> CpuStressThread::CS_CurrentIterationCount;
std::unique_ptr<std::mutex> CpuStressThread::CS_Stop;
std::unique_ptr<std::mutex> CpuStressThread::CS_TestStatus;
std::unique_ptr<std::mutex> CpuStressThread::CS_LOGGING;

CpuStressThread::CpuStressThread(int package, int repetitionCount, CPUDevice* owner, int processor,
                                 Test* owningTest)
    : packageIndex(package),
      repetitions(repetitionCount),
      device(owner),
      test(owningTest),
      logicalProcessor(processor) {
  ++instances;
}

CpuStressThread::~CpuStressThread() { --instances; }

void CpuStressThread::run() {
  SetTestStatus(false);
  if (!PinToLogicalProcessor(logicalProcessor)) dbgprintf("SetThreadAffinity() failed.\n");
  const Workloads& workloads =
      ScriptedFaultOn(logicalProcessor) ? kScriptedFaultWorkloads : *workloadsInForce.load();
  char description[kFaultDescriptionSize] = "";
  int counted = 0;
  for (int i = 0; i < repetitions && !IsStopSet(); ++i) {
    if (const int fault = workloads.integer(description)) {
      if (!IsStopSet()) CountRepetition(counted);
      RaiseFault(fault, description, counted);
    }
    const int fault = workloads.realNum(description);
    if (fault != 0 && IsStopSet()) RaiseFault(fault, description, counted);
    CountRepetition(counted);
    if (fault != 0) RaiseFault(fault, description, counted);
  }
  SetTestStatus(true);
}

void CpuStressThread::CountRepetition(int& counted) {
  ++counted;
  IncrementIterationCount();
}

void CpuStressThread::RaiseFault(int code, const char* description, int counted) {
  const char* const text = code == kIntegerFault ? "Stress integer math" : "Stress floating point";
  dbgprintf("%s\n", "Register test");
  dbgprintf("%s\n", text);
  dbgprintf("%s\n", description);
  dbgprintf("%s: %d\n", "Repetitions", counted);
  // Which of the package's processors computed wrong: the run's verdict covers them all.
  dbgprintf("%s: %d\n", "Logical processor", logicalProcessor);
  RecordFault(text, description);
  std::unique_lock<std::mutex> logging(*CS_LOGGING);
  QvsError error(text, "", "");
  logging.unlock();
  throw error;
}

bool CpuStressThread::GetTestStatus() const {
  std::lock_guard<std::mutex> lock(*CS_TestStatus);
  return passed;
}

void CpuStressThread::SetTestStatus(bool value) {
  std::lock_guard<std::mutex> lock(*CS_TestStatus);
  passed = value;
}

void CpuStressThread::RecordFault(const char* text, const char* description) {
  std::string described = description;
  described.erase(described.find_last_not_of(" \n") + 1);
  std::lock_guard<std::mutex> lock(*CS_TestStatus);
  faultFound = Fault{text, described};
}

std::optional<CpuStressThread::Fault> CpuStressThread::GetFault() const {
  std::lock_guard<std::mutex> lock(*CS_TestStatus);
  return faultFound;
}

bool CpuStressThread::IsStopSet() const {
  std::lock_guard<std::mutex> lock(*CS_Stop);
  return stopRequested;
}

void CpuStressThread::StopTesting() {
  std::lock_guard<std::mutex> lock(*CS_Stop);
  stopRequested = true;
}

void CpuStressThread::IncrementIterationCount() {
  std::lock_guard<std::mutex> lock(*CS_CurrentIterationCount);
  ++CurrentIterationCount;
}

int CpuStressThread::GetCurrentIterationCount() {
  std::lock_guard<std::mutex> lock(*CS_CurrentIterationCount);
  return CurrentIterationCount;
}

void CpuStressThread::BeginRun() {
  CS_CurrentIterationCount = std::make_unique<std::mutex>();
  CS_Stop = std::make_unique<std::mutex>();
  CS_TestStatus = std::make_unique<std::mutex>();
  CS_LOGGING = std::make_unique<std::mutex>();
  CurrentIterationCount = 0;
}

void CpuStressThread::EndRun() {
  CS_CurrentIterationCount.reset();
  CS_Stop.reset();
  CS_TestStatus.reset();
  CS_LOGGING.reset();
}

const CpuStressThread::Workloads* CpuStressThread::UseWorkloads(const Workloads* workloads) {
  return workloadsInForce.exchange(workloads);
}

int CpuStressThread::Instances() { return instances; }

// The arrays are made once per thread and reused by every repetition: on i386 each array is large
// enough to be mapped and unmapped on every allocation, and the page faults of 6 MB per repetition
// cost more than the arithmetic and serialise the workers in the kernel. Every element is written
// before it is read, so no repetition sees another's values.
int CpuStressThread::IntegerStress(char* description) {
  thread_local IntegerArrays arrays;
  ComputeInteger(arrays);
  return CheckInteger(arrays, description);
}

int CpuStressThread::RealNumStress(char* description) {
  thread_local RealNumArrays arrays;
  ComputeRealNum(arrays);
  return CheckRealNum(arrays, description);
}

void CpuStressThread::ComputeInteger(IntegerArrays& arrays) {
  std::uint32_t* const dividend = arrays.dividend.data();
  std::uint32_t* const divisor = arrays.divisor.data();
  std::uint32_t* const quotient = arrays.quotient.data();
  std::uint32_t* const remainder = arrays.remainder.data();
  FillIntegerOperands(dividend, divisor);
  KeepInMemory(dividend);
  for (int i = 0; i < kElements; ++i) {
    quotient[i] = dividend[i] / divisor[i];
    remainder[i] = dividend[i] % divisor[i];
  }
  KeepInMemory(quotient);
}

int CpuStressThread::CheckInteger(const IntegerArrays& arrays, char* description) {
  const std::uint32_t* const dividend = arrays.dividend.data();
  const std::uint32_t* const divisor = arrays.divisor.data();
  const std::uint32_t* const quotient = arrays.quotient.data();
  const std::uint32_t* const remainder = arrays.remainder.data();
  for (int i = 0; i < kElements; ++i) {
    if (divisor[i] * quotient[i] + remainder[i] != dividend[i]) {
      std::snprintf(description, kFaultDescriptionSize, "iA=%08x, iB=%08x, iC=%08x, iD=%08x",
                    dividend[i], divisor[i], quotient[i], remainder[i]);
      return kIntegerFault;
    }
  }
  return 0;
}

void CpuStressThread::ComputeRealNum(RealNumArrays& arrays) {
  auto& [value, divisor, quotient, sum] = arrays;
  std::uint32_t accumulator = 1;
  for (int i = 0; i < kElements; ++i) {
    accumulator += kIncrements[i % 8];
    value[i] = std::pow(10.0, kExponents[i % 8]) * accumulator;
    divisor[i] = kDivisors[i % 8];
  }
  KeepInMemory(value.data());
  for (int i = 0; i < kElements; ++i) {
    quotient[i] = value[i] / divisor[i];
    sum[i] = 0.0;
    for (int k = 0; k < divisor[i]; ++k) sum[i] += value[i];
  }
  KeepInMemory(quotient.data());
}

int CpuStressThread::CheckRealNum(const RealNumArrays& arrays, char* description) {
  const auto& [value, divisor, quotient, sum] = arrays;
  for (int i = 0; i < kElements; ++i) {
    const double quotientMargin = Margin(divisor[i] * quotient[i] - value[i], value[i]);
    if (quotientMargin > kThreshold) {
      std::snprintf(description, kFaultDescriptionSize, "fA=%le, fB=%lf, fC=%le, absmar=%le\n",
                    value[i], divisor[i], quotient[i], quotientMargin);
      return kRealNumFault;
    }
    const double sumMargin = Margin(std::fabs(divisor[i] * value[i] - sum[i]), value[i]);
    if (sumMargin > kThreshold) {
      std::snprintf(description, kFaultDescriptionSize, "fA=%le, fB=%lf, fD=%le, absmar=%le\n",
                    value[i], divisor[i], sum[i], sumMargin);
      return kRealNumFault;
    }
  }
  return 0;
}

// Claims the shared state of stress runs for one run and gives it back on every way out, with no
// worker left running or undeleted.
class StressTest::RunScope {
 public:
  explicit RunScope(StressTest& test) : test_(test) {
    if (runInProgress.exchange(true)) throw TestBusy("Another stress test is running");
    CpuStressThread::BeginRun();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() {
    test_.StopThreads(static_cast<int>(test_.workers.size()));
    CpuStressThread::EndRun();
    runInProgress = false;
  }

 private:
  StressTest& test_;
};

StressTest::StressTest(CPUDevice* owner) : Test(cpuxml::stressTest, owner) {
  caption = Translate("Stress Test");
  description = Translate(
      "Test executes many math operations for a long time to operate CPU at maximum capacity.");
  fieldtest = true;
  destructive = true;
}

void StressTest::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const StressTest*>(other);
  if (source && source != this) Test::operator=(*source);
}

std::string StressTest::GetXmlString() const {
  XmlObject element(Test::GetXmlString());
  element.AddObject(IntegerParameterElement(
      cpuxml::repetitions, Translate("Repetitions"),
      Translate("Number of times to perform the core operations. Execution time will vary greatly "
                "according to CPU capabilities."),
      kMinRepetitions, kMaxRepetitions, defreps));
  return element.GetXmlString();
}

bool StressTest::DoRun(XmlObject const& command) {
  const int repetitions = Repetitions(command);
  const RunScope run(*this);
  const int workerCount = WorkerCount();
  const int packageIndex = PackageIndex();
  StartWorkers(repetitions, packageIndex, WorkerProcessors(packageIndex, workerCount));
  const bool passed = SuperviseWorkers(workerCount * repetitions) && CheckTestPassed();
  // Without the attribute the workers' faults stay in the trace, as a host that does not ask
  // expects ("Missing Error Description").
  if (!passed && !cancelRequested && command.GetAttributeValue(cpuxml::attribution, "0") != "0") {
    RaiseFirstWorkerFault();
  }
  return passed;
}

void StressTest::RaiseFirstWorkerFault() {
  for (const CpuStressThread* worker : workers) {
    if (const std::optional<CpuStressThread::Fault> fault = worker->GetFault()) {
      // A worker the topology could not place ran wherever it was scheduled: no processor known.
      if (worker->logicalProcessor >= 0) workProcessor = worker->logicalProcessor;
      throw QvsError(fault->text, fault->description, "");
    }
  }
}

int StressTest::Repetitions(const XmlObject& command) {
  const int requested = std::atoi(command.GetAttributeValue(cpuxml::repetitions, defreps).c_str());
  return std::min(std::max(requested, kMinRepetitions), kMaxRepetitions);
}

CPUDevice* StressTest::Processor() const { return dynamic_cast<CPUDevice*>(device); }

int StressTest::WorkerCount() const {
  const CPUDevice& processor = *Processor();
  dbgprintf(" Is Hyperthreading enabled %d\n", processor.htEnabled ? 1 : 0);
  return processor.numberOfCores * (processor.htEnabled ? 2 : 1);
}

int StressTest::PackageIndex() const {
  const std::string& deviceName = device->name;
  const std::size_t firstNonBlank = std::min(deviceName.find_first_not_of(' '), deviceName.size());
  return std::atoi(deviceName.substr(firstNonBlank).substr(std::strlen(kPackagePrefix)).c_str());
}

std::vector<int> StressTest::WorkerProcessors(int packageIndex, int count) {
  const std::vector<int> package = LogicalProcessorsOfPackage(packageIndex);
  std::vector<int> processors;
  for (int t = 0; t < count; ++t) {
    processors.push_back(package.empty() ? -1 : package[t % package.size()]);
  }
  return processors;
}

void StressTest::StartWorkers(int repetitions, int packageIndex,
                              const std::vector<int>& processors) {
  CPUDevice* processor = Processor();
  for (int logical : processors) {
    workers.push_back(new CpuStressThread(packageIndex, repetitions, processor, logical, this));
    workers.back()->start();
  }
}

bool StressTest::SuperviseWorkers(int total) {
  std::uint32_t shown = percentComplete;
  while (!AreAllThreadsFinished(total) && !AnyWorkerFaulted()) {
    if (cancelRequested) {
      StopThreads(static_cast<int>(workers.size()));
      return false;
    }
    // The count may have reached the total since the check above: 100 is for the result to send.
    const auto progress = static_cast<std::uint32_t>(CalculateProgress(total));
    if (progress != shown && progress < 100) {
      SetProgress(progress, 100);
      shown = progress;
    }
    SleepMS(kPollMS);
  }
  return WaitForWorkersUnlessCanceled();
}

bool StressTest::WaitForWorkersUnlessCanceled() {
  while (AnyWorkerRunning()) {
    if (cancelRequested) {
      StopThreads(static_cast<int>(workers.size()));
      return false;
    }
    SleepMS(kPollMS);
  }
  return true;
}

bool StressTest::AnyWorkerRunning() const {
  for (const CpuStressThread* worker : workers) {
    if (worker->running()) return true;
  }
  return false;
}

// A worker whose thread has ended without its passed flag: a fault, or a thread that never started.
bool StressTest::AnyWorkerFaulted() const {
  for (const CpuStressThread* worker : workers) {
    if (!worker->running() && !worker->GetTestStatus()) return true;
  }
  return false;
}

bool StressTest::CheckTestPassed() const {
  for (const CpuStressThread* worker : workers) {
    if (!worker->GetTestStatus()) return false;
  }
  return true;
}

int StressTest::CalculateProgress(int total) const {
  return CpuStressThread::GetCurrentIterationCount() * 100 / total;
}

bool StressTest::AreAllThreadsFinished(int total) const {
  return CpuStressThread::GetCurrentIterationCount() >= total;
}

void StressTest::StopThreads(int count) {
  const auto stopping = workers.begin() + count;
  // All are asked at once and share one grace period: one by one, 32 workers would take over
  // three seconds to cancel.
  bool anyRunning = false;
  for (auto worker = workers.begin(); worker != stopping; ++worker) {
    (*worker)->StopTesting();
    anyRunning = anyRunning || (*worker)->running();
  }
  if (anyRunning) SleepMS(kStopGraceMS);
  for (auto worker = workers.begin(); worker != stopping; ++worker) {
    if ((*worker)->running()) (*worker)->cancel();
  }
  for (auto worker = workers.begin(); worker != stopping; ++worker) {
    // A detached thread is never joined: its worker may only go once it has left the wrapper.
    while ((*worker)->running()) SleepMS(1);
    delete *worker;
  }
  workers.erase(workers.begin(), stopping);
}
