// qvsdiag running the speed, cache, real-time-clock and refresh-timer tests of the real
// libvelmo.so: on the scripted platform of processor-tests-pass.xml (its speed set to this
// processor's counter rate, measured here) every one passes; on this machine each passes or fails
// with the error its test gives for a missing interface, never an internal error; and the
// catalogue lists them in the order the device attaches them.
#include <gtest/gtest.h>
#include <time.h>
#include <x86intrin.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

const std::vector<std::string> kTests = {"cacheTest", "speedTest", "realTimeClockTest",
                                         "refreshTimerTest"};

// The time-stamp counter's rate over one second of the raw monotonic clock.
long CounterMHz() {
  timespec start{}, end{}, pause{1, 0};
  clock_gettime(CLOCK_MONOTONIC_RAW, &start);
  const unsigned long long counterStart = __rdtsc();
  while (nanosleep(&pause, &pause) != 0) {
  }
  const unsigned long long counterEnd = __rdtsc();
  clock_gettime(CLOCK_MONOTONIC_RAW, &end);
  const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  return std::lround((counterEnd - counterStart) / seconds * 1e-6);
}

// The error key qvsdiag prints in brackets after an error line, or "" when there is none.
std::string ErrorKey(const std::string& out) {
  std::smatch match;
  return std::regex_search(out, match, std::regex("\\[([^\\]]*)\\]\n")) ? match[1].str() : "";
}

void Identify(Sandbox& sandbox) {
  const Outcome id = RunQvsdiag(sandbox, {"--state", "state.bin", "id"});
  ASSERT_EQ(id.exitStatus, 0) << id.err;
  ASSERT_TRUE(Contains(id.out, "PHYSICALCPU0")) << id.out;
}

Outcome RunOnFirstProcessor(Sandbox& sandbox, const std::string& test) {
  return RunQvsdiag(sandbox, {"--state", "state.bin", "run", "PHYSICALCPU0", test});
}

TEST(ProcessorTests, EachPassesOnTheScriptedPlatformAtThisProcessorsRate) {
  Sandbox sandbox;
  std::string platform = ReadFile(*PlatformFixture("processor-tests-pass.xml"));
  platform =
      std::regex_replace(platform, std::regex("name=\"currentSpeed\" value=\"[0-9]+\""),
                         "name=\"currentSpeed\" value=\"" + std::to_string(CounterMHz()) + "\"");
  const fs::path copy = sandbox.Root() / "platform.xml";
  std::ofstream(copy) << platform;
  sandbox.environment["QVS_PLATFORM"] = copy.string();
  Identify(sandbox);
  for (const std::string& test : kTests) {
    const Outcome run = RunOnFirstProcessor(sandbox, test);
    EXPECT_EQ(run.exitStatus, 0) << test << ": " << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "PHYSICALCPU0 " + test + ": passed")) << run.out;
  }
}

TEST(ProcessorTests, OnThisMachineEachPassesOrNamesTheMissingInterface) {
  Sandbox sandbox;
  sandbox.environment.erase("QVS_PLATFORM");
  Identify(sandbox);
  const std::map<std::string, std::string> missingInterface = {
      {"speedTest", "Cpu speed out of range"},
      {"cacheTest", "Unable to allocate the code area"},
      {"realTimeClockTest", "Unable to update CMOS time"},
      {"refreshTimerTest", "Refresh count out of range"},
  };
  for (const auto& [test, failure] : missingInterface) {
    const Outcome run = RunOnFirstProcessor(sandbox, test);
    if (Contains(run.out, "PHYSICALCPU0 " + test + ": passed")) {
      EXPECT_EQ(run.exitStatus, 0);
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1) << test << ": " << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "PHYSICALCPU0 " + test + ": failed")) << run.out;
    EXPECT_EQ(ErrorKey(run.out), failure) << run.out;
  }
}

TEST(ProcessorTests, CatalogueListsThemInTheirAttachOrder) {
  Sandbox sandbox;
  const Outcome catalog = RunQvsdiag(sandbox, {"--no-state", "catalog"});
  ASSERT_EQ(catalog.exitStatus, 0) << catalog.err;
  std::size_t previous = 0;
  for (const std::string& test : kTests) {
    const std::size_t at = catalog.out.find("    " + test + " ");
    ASSERT_NE(at, std::string::npos) << test << " missing from\n" << catalog.out;
    EXPECT_GT(at, previous) << test;
    previous = at;
  }
  for (const char* never : {"ticTimerTest", "cacheSizeTest"}) {
    EXPECT_FALSE(Contains(catalog.out, never)) << never;
  }
}

}  // namespace
}  // namespace qvsdiag_test
