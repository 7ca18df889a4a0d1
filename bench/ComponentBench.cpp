// The paths a host waits on: parsing and writing replies, identification on a scripted machine of
// two sockets, and saving and restoring the state file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>

#include "boundary/CPUTestComponent.h"
#include "framework/ComponentContext.h"
#include "hostapi/XmlObject.h"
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

void SaveAndRestoreState(benchmark::State& state) {
  Identified machine;
  for (auto _ : state) {
    std::stringstream bytes;
    optstream out(bytes);
    out << static_cast<const Persistent*>(&machine.component);
    iptstream in(bytes);
    Persistent* restored = nullptr;
    in >> restored;
    delete restored;
  }
}
BENCHMARK(SaveAndRestoreState);

}  // namespace

BENCHMARK_MAIN();
