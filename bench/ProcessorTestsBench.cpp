// The speed test's measurement against an independent one, and the time of one cache test run.
// The reference rate of the time-stamp counter is taken once, over ten seconds of the raw
// monotonic clock (which no time adjustment slews); each repetition of SpeedTestPass is one
// one-second pass of the speed test, reported as measured MHz and as its ratio to the reference.
// Run with --benchmark_repetitions=N for medians. Runs on this machine's own platform.
#include <benchmark/benchmark.h>
#include <time.h>

#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "processor_tests/CacheTest.h"
#include "processor_tests/SpeedTest.h"
#include "support/Doubles.h"

namespace {

double RawSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

double ReferenceCounterMHz() {
  static const double rate = [] {
    const double start = RawSeconds();
    const std::uint64_t counterStart = cpuUtilReadTSC();
    timespec pause{10, 0};
    while (nanosleep(&pause, &pause) != 0) {
    }
    const std::uint64_t counterEnd = cpuUtilReadTSC();
    return static_cast<double>(counterEnd - counterStart) / (RawSeconds() - start) * 1e-6;
  }();
  return rate;
}

void SpeedTestPass(benchmark::State& state) {
  const double reference = ReferenceCounterMHz();
  SpeedTest test;
  double measured = 0;
  for (auto _ : state) test.SinglePass(reference, &measured);
  state.counters["measuredMHz"] = measured;
  state.counters["referenceMHz"] = reference;
  state.counters["ratio"] = measured / reference;
}
BENCHMARK(SpeedTestPass)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One whole cache test run on the first processor; with the code phase forced where the brand
// index would skip it.
void CacheTestRun(benchmark::State& state) {
  ComponentScope component;
  CPUDeviceLx32 device("PHYSICALCPU0");
  LinearProcNumber[0] = 0;
  CacheTest test(&device);
  if (state.range(0)) test.brandIndex = [] { return 8u; };
  const XmlObject command("<runTest/>");
  for (auto _ : state) benchmark::DoNotOptimize(test.DoRun(command));
}
BENCHMARK(CacheTestRun)->Arg(0)->Arg(1)->ArgName("codePhase")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
