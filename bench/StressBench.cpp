// Repetitions per second of the stress test's two workloads on one worker, against the same
// arithmetic written here as a plain loop (the reference), and the scaling of a whole repetition
// from one worker to one worker per logical processor (items_per_second over all threads). A whole
// stress run on every logical processor of this machine, through the run framework, gives the
// monitoring thread's processor time as a share of one core and the update events it sent.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/CPUDevice.h"
#include "hostapi/xmldef.h"
#include "processor_tests/StressTest.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"
#include "support/Doubles.h"

namespace {

constexpr int kElements = 131072;
constexpr std::uint32_t kDivisors[8] = {3, 5, 7, 11, 13, 17, 19, 23};
constexpr std::uint32_t kIncrements[8] = {0x00001001, 0x0290FEED, 0xE00E0303, 0xA5A50007,
                                          0x20E0100D, 0x4022007F, 0x07006309, 0x00000001};
constexpr int kExponents[8] = {3, 83, 15, -17, 11, -74, -5, 63};

// The integer workload as a plain loop over arrays made once: fill, divide, check every element.
int PlainIntegerLoop() {
  static std::vector<std::uint32_t> a(kElements), b(kElements), c(kElements), d(kElements);
  std::uint32_t accumulator = 1;
  for (int i = 0; i < kElements; ++i) {
    accumulator += kIncrements[i % 8];
    a[i] = accumulator;
    b[i] = kDivisors[i % 8];
  }
  benchmark::ClobberMemory();
  for (int i = 0; i < kElements; ++i) {
    c[i] = a[i] / b[i];
    d[i] = a[i] % b[i];
  }
  benchmark::ClobberMemory();
  for (int i = 0; i < kElements; ++i) {
    if (b[i] * c[i] + d[i] != a[i]) return 1;
  }
  return 0;
}

// The floating-point workload as a plain loop over arrays made once: fill, divide and sum, check
// both margins.
int PlainRealNumLoop() {
  static std::vector<double> a(kElements), b(kElements), c(kElements), s(kElements);
  std::uint32_t accumulator = 1;
  for (int i = 0; i < kElements; ++i) {
    accumulator += kIncrements[i % 8];
    a[i] = std::pow(10.0, kExponents[i % 8]) * accumulator;
    b[i] = kDivisors[i % 8];
  }
  benchmark::ClobberMemory();
  for (int i = 0; i < kElements; ++i) {
    c[i] = a[i] / b[i];
    s[i] = 0.0;
    for (int k = 0; k < b[i]; ++k) s[i] += a[i];
  }
  benchmark::ClobberMemory();
  for (int i = 0; i < kElements; ++i) {
    if (a[i] <= 1e-07) continue;
    const double quotient = b[i] * c[i] - a[i];
    if (std::fabs(quotient) > 1e-07 && std::fabs(quotient / a[i]) > 1e-07) return 2;
    const double sum = std::fabs(b[i] * a[i] - s[i]);
    if (sum > 1e-07 && std::fabs(sum / a[i]) > 1e-07) return 2;
  }
  return 0;
}

template <typename Workload>
void Repeat(benchmark::State& state, Workload workload) {
  for (auto _ : state) benchmark::DoNotOptimize(workload());
  state.SetItemsProcessed(state.iterations());
}

void IntegerStress(benchmark::State& state) {
  char description[CpuStressThread::kFaultDescriptionSize];
  Repeat(state, [&] { return CpuStressThread::IntegerStress(description); });
}

void IntegerPlainLoop(benchmark::State& state) { Repeat(state, PlainIntegerLoop); }

void RealNumStress(benchmark::State& state) {
  char description[CpuStressThread::kFaultDescriptionSize];
  Repeat(state, [&] { return CpuStressThread::RealNumStress(description); });
}

void RealNumPlainLoop(benchmark::State& state) { Repeat(state, PlainRealNumLoop); }

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// One repetition of a worker, on a thread pinned to its own logical processor. perCpuSecond is a
// worker's repetitions per second of processor time it was given: on a machine others use too,
// it shows what the workers cost each other, apart from the time the others took.
void RepetitionPerWorker(benchmark::State& state) {
  set_thread_affinity(std::uint32_t{1} << (state.thread_index() % 32));
  char description[CpuStressThread::kFaultDescriptionSize];
  const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
  Repeat(state, [&] {
    return CpuStressThread::IntegerStress(description) +
           CpuStressThread::RealNumStress(description);
  });
  state.counters["perCpuSecond"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart),
      benchmark::Counter::kAvgThreads);
}

// One package holding every logical processor of this machine, as identification makes it on a
// single-socket machine without hyperthreading.
void StressRunMonitor(benchmark::State& state) {
  ComponentScope component;
  CPUDeviceLx32 device("PHYSICALCPU0");
  LinearProcNumber[0] = 0;
  device.numberOfCores = static_cast<std::uint16_t>(sysconf(_SC_NPROCESSORS_ONLN));
  StressTest test(&device);
  XmlObject command("<runTest repetitions='" + std::to_string(state.range(0)) + "'/>");
  double monitorShare = 0;
  std::size_t updates = 0;
  for (auto _ : state) {
    EventRecorder::Instance().Clear();
    const double wallStart = Seconds(CLOCK_MONOTONIC);
    const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
    benchmark::DoNotOptimize(test.Run(command));
    monitorShare =
        (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / (Seconds(CLOCK_MONOTONIC) - wallStart);
    updates = EventRecorder::Instance().EventsNamed(xmldef::diagUpdate).size();
  }
  state.counters["workers"] = device.numberOfCores;
  state.counters["monitorCpuPercent"] = monitorShare * 100;
  state.counters["updateEvents"] = static_cast<double>(updates);
}

}  // namespace

BENCHMARK(StressRunMonitor)
    ->Arg(100)
    ->ArgName("repetitions")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IntegerStress)->Unit(benchmark::kMillisecond);
BENCHMARK(IntegerPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(RealNumStress)->Unit(benchmark::kMillisecond);
BENCHMARK(RealNumPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(RepetitionPerWorker)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->ThreadPerCpu()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
