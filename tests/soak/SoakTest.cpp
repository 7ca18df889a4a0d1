// Soak: one component answers thousands of cycles, each a runTest of the next quick test it offers
// (in turn) followed by id and catalog, through the exported functions of the library named at
// build time (VELMO_LIBRARY). Decides: every run ends passed or failed, every reply is released,
// and the resident memory after a warm-up grows by less than 1 MB over the rest of the cycles.
// QVS_SOAK_CYCLES (default 10000, 2000 under AddressSanitizer) and QVS_SOAK_SECONDS (default 300)
// bound the run; with QVS_SOAK_MEMORY_CHECKER=1 (valgrind) or under AddressSanitizer, whose
// allocators keep freed memory on purpose, resident memory is only reported and leaks are the
// checker's to find.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "FaultPlatform.h"
#include "OfferedTests.h"
#include "hostapi/XmlObject.h"
#include "tests/e2e/ComponentLibrary.h"

namespace {

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long Setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atol(value) : fallback;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

bool MemoryKeptByChecker() {
  return kAddressSanitizer || Setting("QVS_SOAK_MEMORY_CHECKER", 0) == 1;
}

constexpr std::chrono::milliseconds kSlowRun(250);
constexpr long kCyclesPerPlatform = 1000;

std::string RunCommand(const faults::OfferedTest& test) {
  return "<runTest device='" + test.device + "' test='" + test.test + "' retries='0'/>";
}

TEST(Soak, ManyCyclesOfQuickTestsIdAndCatalogKeepMemoryFlat) {
  faults::FaultPlatform& platform =
      faults::InstallFaultPlatform(std::string(QVS_FAULTS_DIR) + "/platform.xml");
  Component component;
  component.Load(VELMO_LIBRARY);
  auto* replies =
      static_cast<std::deque<char*>*>(dlsym(component.handle, "executeXMLCommandResultStack"));
  ASSERT_NE(replies, nullptr);
  component.Initialize("<init/>");
  component.SetCallback([](const char*) -> char* { return nullptr; });
  component.FreeLastSetCallbackResult();

  // Quick tests that sleep (the speed test takes three seconds) would make a cycle count of a
  // soak a matter of hours: those that take longer than kSlowRun are left out, and named.
  std::vector<faults::OfferedTest> quick;
  for (const auto& test : faults::OfferedTests(XmlObject(component.Send("<id/>")))) {
    if (!test.quick) continue;
    const auto start = std::chrono::steady_clock::now();
    component.Send(RunCommand(test));
    if (std::chrono::steady_clock::now() - start < kSlowRun) {
      quick.push_back(test);
    } else {
      std::cout << "left out, longer than " << kSlowRun.count() << " ms a run: " << test.device
                << " " << test.test << "\n";
    }
  }
  const long cycles = Setting("QVS_SOAK_CYCLES", kAddressSanitizer ? 2000 : 10000);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(Setting("QVS_SOAK_SECONDS", 300));
  const long warmUp = cycles / 10;
  long warmKilobytes = 0, done = 0, unfinished = 0;
  for (; done < cycles && std::chrono::steady_clock::now() < until; ++done) {
    // The scripted platform records every MSR write, and every platform read leaves an entry in
    // each thread's simulated masks: read afresh now and then, it keeps only a few of either, so
    // what grows is the component's.
    if (done % kCyclesPerPlatform == 0) platform.Restart("platform.xml");
    if (done == warmUp) warmKilobytes = ResidentKilobytes();
    if (!quick.empty()) {
      const faults::OfferedTest& test = quick[static_cast<std::size_t>(done) % quick.size()];
      const XmlObject result(component.Send(RunCommand(test)));
      const std::string state = result.GetAttributeValue("currentState", "");
      unfinished += state != "passed" && state != "failed";
    }
    EXPECT_EQ(XmlObject(component.Send("<id/>")).name, "idResult");
    EXPECT_EQ(XmlObject(component.Send("<catalog/>")).name, "catResult");
  }
  const long endKilobytes = ResidentKilobytes();
  component.Uninitialize(nullptr);

  std::cout << VELMO_LIBRARY << ": " << done << " cycles over " << quick.size()
            << " quick tests; resident " << warmKilobytes << " kB after " << warmUp << " cycles, "
            << endKilobytes << " kB at the end (+" << endKilobytes - warmKilobytes << " kB)\n";
  EXPECT_EQ(unfinished, 0) << "runs that did not end passed or failed";
  EXPECT_TRUE(replies->empty()) << replies->size() << " replies never released";
  ASSERT_GT(done, warmUp) << "the time bound ended the soak before its warm-up was over";
  if (!MemoryKeptByChecker()) {
    EXPECT_LT(endKilobytes - warmKilobytes, 1024);
  }
}

}  // namespace
