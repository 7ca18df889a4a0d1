// The paths a host waits on: parsing and writing replies, identification on a scripted machine of
// two sockets, and writing and reading the state file of a component with 32 processor devices,
// each with every test the catalogue offers (the file on disk, through the same calls as
// Uninitialize and Initialize).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "boundary/CPUTestComponent.h"
#include "cpu/CPUDevice.h"
#include "framework/ComponentContext.h"
#include "hostapi/Utilities.h"
#include "hostapi/XmlObject.h"
#include "persistence/StateFile.h"
#include "support/Doubles.h"

namespace {

// Identification replies come from a fixed machine wherever the benchmark runs.
const bool scripted = setenv("QVS_PLATFORM", QVS_FIXTURES_DIR "/platforms/two-sockets.xml", 1) == 0;

class Identified {
 public:
  Identified() {
    component.eventCallback = &EventRecorder::Callback;
    SetComponentContext(&component);
    reply = component.ExecuteXMLCommand("<id/>");
  }
  ~Identified() { SetComponentContext(nullptr); }
  CPUTestComponent component;
  std::string reply;
};

void ParseAndWriteIdReply(benchmark::State& state) {
  Identified machine;
  for (auto _ : state) {
    XmlObject parsed(machine.reply);
    benchmark::DoNotOptimize(parsed.GetXmlString());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(machine.reply.size()));
}
BENCHMARK(ParseAndWriteIdReply);

void IdentifyTwoSockets(benchmark::State& state) {
  Identified machine;
  for (auto _ : state) {
    EventRecorder::Instance().Clear();
    benchmark::DoNotOptimize(machine.component.ExecuteXMLCommand("<id/>"));
  }
}
BENCHMARK(IdentifyTwoSockets);

constexpr int kStatePackages = 32;

class ThirtyTwoPackages {
 public:
  ThirtyTwoPackages() : path(strprintf("/tmp/velmo-bench-state-%d", static_cast<int>(getpid()))) {
    SetComponentContext(&component);
    for (int package = 0; package < kStatePackages; ++package) {
      CPUDevice* device = CreateCPUDevice("PHYSICALCPU");
      component.buildingCatalog = true;  // the catalogue attaches every test
      device->ID(true);
      component.buildingCatalog = false;
      tests += static_cast<int>(device->tests.size());
      component.devices.insert(device);
    }
  }
  ~ThirtyTwoPackages() {
    SetComponentContext(nullptr);
    std::remove(path.c_str());
  }
  void Count(benchmark::State& state) const {
    struct stat file {};
    stat(path.c_str(), &file);
    state.counters["devices"] = static_cast<double>(component.devices.size());
    state.counters["tests"] = tests;
    state.counters["fileBytes"] = static_cast<double>(file.st_size);
  }
  CPUTestComponent component;
  const std::string path;
  int tests = 0;
};

// A save that writes: the file is removed before each one, since a save of the state the file
// already holds leaves it alone (StateFileUnchangedSave).
void StateFileWrite(benchmark::State& state) {
  ThirtyTwoPackages machine;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(machine.path.c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(persist::WriteStateFile(machine.component, machine.path, nullptr));
  }
  machine.Count(state);
}
BENCHMARK(StateFileWrite)->Unit(benchmark::kMicrosecond);

void StateFileUnchangedSave(benchmark::State& state) {
  ThirtyTwoPackages machine;
  persist::WriteStateFile(machine.component, machine.path, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(persist::WriteStateFile(machine.component, machine.path, nullptr));
  }
  machine.Count(state);
}
BENCHMARK(StateFileUnchangedSave)->Unit(benchmark::kMicrosecond);

void StateFileRead(benchmark::State& state) {
  ThirtyTwoPackages machine;
  persist::WriteStateFile(machine.component, machine.path, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        persist::ReadStateFile<CPUTestComponent>(machine.path, "CPUTestComponent"));
  }
  machine.Count(state);
}
BENCHMARK(StateFileRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
