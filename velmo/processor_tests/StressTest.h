// Stress test: loads every logical processor of one processor package with integer and
// floating-point work, one pinned worker thread per logical processor, for a chosen number of
// repetitions. It passes when every worker finished all its repetitions with every result
// checked right; one wrong quotient, remainder or sum fails it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Test.h"
#include "runtime/Thread.h"

class CPUDevice;

// One worker: pinned to its logical processor, it runs both workloads per repetition and counts
// each repetition in the count shared by the whole run.
class CpuStressThread : public Thread {
 public:
  // A workload returns 0, or its fault code with a description in the buffer
  // (kFaultDescriptionSize characters).
  using Workload = int (*)(char* description);
  struct Workloads {
    Workload integer;
    Workload realNum;
  };
  static constexpr std::size_t kFaultDescriptionSize = 256;
  static const Workloads kStressWorkloads;

  CpuStressThread(int packageIndex, int repetitions, CPUDevice* device, int logicalProcessor,
                  Test* test);
  ~CpuStressThread() override;
  void run() override;

  bool GetTestStatus() const;
  void SetTestStatus(bool passed);
  // The fault that ended this worker: its text and the workload's description of the wrong
  // result.
  struct Fault {
    std::string text;
    std::string description;
  };
  std::optional<Fault> GetFault() const;
  bool IsStopSet() const;
  void StopTesting();
  static void IncrementIterationCount();
  static int GetCurrentIterationCount();
  static int IntegerStress(char* description);
  static int RealNumStress(char* description);

  // The arrays of the two workloads, one element per operation, and their two halves: computing
  // the results, and checking them, which stops at the first wrong element and describes it.
  static constexpr int kElements = 131072;
  struct IntegerArrays {
    std::vector<std::uint32_t> dividend = std::vector<std::uint32_t>(kElements);
    std::vector<std::uint32_t> divisor = std::vector<std::uint32_t>(kElements);
    std::vector<std::uint32_t> quotient = std::vector<std::uint32_t>(kElements);
    std::vector<std::uint32_t> remainder = std::vector<std::uint32_t>(kElements);
  };
  struct RealNumArrays {
    std::vector<double> value = std::vector<double>(kElements);
    std::vector<double> divisor = std::vector<double>(kElements);
    std::vector<double> quotient = std::vector<double>(kElements);
    std::vector<double> sum = std::vector<double>(kElements);
  };
  static void ComputeInteger(IntegerArrays& arrays);
  static int CheckInteger(const IntegerArrays& arrays, char* description);
  static void ComputeRealNum(RealNumArrays& arrays);
  static int CheckRealNum(const RealNumArrays& arrays, char* description);

  // The shared state of one run: locks made and the count set to 0 at its start, locks destroyed
  // at its end.
  static void BeginRun();
  static void EndRun();

  // Test seam: the workloads every worker runs from now on; returns the ones replaced.
  static const Workloads* UseWorkloads(const Workloads* workloads);
  // Workers that exist now: a finished run leaves none.
  static int Instances();

  const int packageIndex;
  const int repetitions;
  CPUDevice* const device;
  Test* const test;
  const int logicalProcessor;

 private:
  void CountRepetition(int& counted);
  void RecordFault(const char* text, const char* description);
  [[noreturn]] void RaiseFault(int code, const char* description, int counted);

  std::atomic<bool> passed{false};
  std::atomic<bool> stopRequested{false};
  std::optional<Fault> faultFound;  // under CS_TestStatus

  static int CurrentIterationCount;
  static std::unique_ptr<std::mutex> CS_CurrentIterationCount;
  static std::unique_ptr<std::mutex> CS_Stop;
  static std::unique_ptr<std::mutex> CS_TestStatus;
  static std::unique_ptr<std::mutex> CS_LOGGING;
};

class StressTest : public Test {
 public:
  StressTest() = default;
  explicit StressTest(CPUDevice* device);
  // A copy starts with no workers: they belong to the run that started them.
  StressTest(const StressTest& other) : Test(other) {}
  StressTest& operator=(const StressTest&) = delete;

  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "StressTest"; }
  Persistent* CreateCopy() const override { return new StressTest(*this); }
  bool LocksDevice() override { return true; }
  std::string GetXmlString() const override;
  bool DoRun(XmlObject const& command) override;

  bool CheckTestPassed() const;
  int CalculateProgress(int total) const;
  bool AreAllThreadsFinished(int total) const;
  // Asks the first `count` workers to stop, cancels those still running 100 ms later and deletes
  // each once its thread has ended.
  void StopThreads(int count);

  // The "repetitions" attribute of the command, clamped to 1 ... 32767.
  static int Repetitions(const XmlObject& command);
  // The device's logical processors: its cores, twice over with hyperthreading.
  int WorkerCount() const;
  // The package number that the device name carries after "PHYSICALCPU".
  int PackageIndex() const;
  // The logical processor of each of `count` workers: the package's processors in the operating
  // system's topology, in ascending number, taken again from the first when there are fewer; -1
  // (the worker runs unpinned) when the topology knows none of the package.
  static std::vector<int> WorkerProcessors(int packageIndex, int count);

  std::vector<CpuStressThread*> workers;

 private:
  class RunScope;

  CPUDevice* Processor() const;
  void StartWorkers(int repetitions, int packageIndex, const std::vector<int>& processors);
  bool AnyWorkerFaulted() const;
  // For a run command with attribution="1": raises the fault of the first worker (in processor
  // order) that ended on one, naming that worker's processor; returns when none did.
  void RaiseFirstWorkerFault();
  bool AnyWorkerRunning() const;
  // Progress until every repetition is counted or a worker faulted, then the wait for all
  // workers; false when a cancel came first (the workers are stopped then).
  bool SuperviseWorkers(int total);
  bool WaitForWorkersUnlessCanceled();
};
