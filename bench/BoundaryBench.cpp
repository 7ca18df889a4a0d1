// What a host pays per command: the round trip through the exported functions of the built
// libraries (send, copy the reply, release it) against the bare parse and serialise of the same
// reply through our XML layer, and that layer against pugixml's own parse and print of the same
// text (the cost of the layer). getDiagVersion, id and catalog go to libvelmo.so on this machine's
// platform; the runTest of a test that passes at once goes to the test-only component library.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "hostapi/XmlObject.h"

namespace {

char* IgnoreEvent(const char*) { return nullptr; }

// A component library loaded with dlopen, initialised, with a callback that answers nothing.
class Library {
 public:
  explicit Library(const char* fileName) {
    const std::string path = std::string(QVS_BIN_DIR) + "/" + fileName;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(1);
    }
    Resolve(initialize_, "Initialize");
    Resolve(execute_, "ExecuteXMLCommand");
    Resolve(freeLast_, "FreeLastExecuteXMLCommandResult");
    Resolve(setCallback_, "SetCallback");
    Resolve(freeLastSetCallback_, "FreeLastSetCallbackResult");
    initialize_("<init/>");
    setCallback_(&IgnoreEvent);
    freeLastSetCallback_();
  }

  std::string Send(const char* command) {
    std::string reply = execute_(command);
    freeLast_();
    return reply;
  }

 private:
  template <typename F>
  void Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle_, name));
    if (!function) {
      std::fprintf(stderr, "%s: no %s\n", QVS_BIN_DIR, name);
      std::exit(1);
    }
  }

  void* handle_ = nullptr;
  void (*initialize_)(const char*) = nullptr;
  const char* (*execute_)(const char*) = nullptr;
  void (*freeLast_)() = nullptr;
  const char* (*setCallback_)(char* (*)(const char*)) = nullptr;
  void (*freeLastSetCallback_)() = nullptr;
};

Library& Velmo() {
  static Library library("libvelmo.so");
  return library;
}

// Identified once, so that its device FAKE with the test "passing" exists.
Library& Doubles() {
  static Library library = [] {
    Library loaded("libvelmo_doubles.so");
    loaded.Send("<id/>");
    return loaded;
  }();
  return library;
}

struct Command {
  const char* name;
  Library& (*library)();
  const char* text;
};

const Command kCommands[] = {
    {"getDiagVersion", &Velmo, "<getDiagVersion/>"},
    {"id", &Velmo, "<id/>"},
    {"catalog", &Velmo, "<catalog/>"},
    {"runTestPassing", &Doubles, "<runTest device='FAKE' test='passing' retries='0'/>"},
};

void RoundTrip(benchmark::State& state, const Command& command) {
  Library& library = command.library();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = library.Send(command.text);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
}

void ParseAndSerialise(benchmark::State& state, const Command& command) {
  const std::string reply = command.library().Send(command.text);
  for (auto _ : state) {
    const XmlObject parsed(reply);
    benchmark::DoNotOptimize(parsed.GetXmlString());
  }
}

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};

// The same flags as the layer: exact round trips, no declaration, no indentation.
void PugixmlParseAndPrint(benchmark::State& state, const Command& command) {
  const std::string reply = command.library().Send(command.text);
  for (auto _ : state) {
    pugi::xml_document document;
    document.load_buffer(reply.data(), reply.size(),
                         pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single,
                         pugi::encoding_utf8);
    StringWriter writer;
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
    benchmark::DoNotOptimize(writer.text.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Command& command : kCommands) {
    const std::string name = command.name;
    benchmark::RegisterBenchmark(("RoundTrip/" + name).c_str(), RoundTrip, command)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ParseAndSerialise/" + name).c_str(), ParseAndSerialise, command)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PugixmlParseAndPrint/" + name).c_str(), PugixmlParseAndPrint,
                                 command)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
