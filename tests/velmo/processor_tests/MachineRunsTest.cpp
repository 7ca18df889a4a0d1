// The tests of this machine's first processor, run as a host runs them (identification, then
// runTest through the component) and again after the component came back from its state file:
// each ends passed or with the failure its test gives when the machine lacks the interface, never
// with an internal error. The speed test runs against this processor's counter rate, measured here
// over a long interval of the raw monotonic clock, and fails when the expected speed is 20 percent
// off. The device attaches its tests in their fixed order.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/CPUTestComponent.h"
#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "framework/ComponentContext.h"
#include "hostapi/xmldef.h"
#include "processor_tests/CacheSizeTest.h"
#include "processor_tests/RunSupport.h"
#include "processor_tests/TicTimerTest.h"

namespace {

// The counter's rate over two seconds of the raw monotonic clock, measured without the test.
double CounterMHzMeasuredHere() {
  timespec start{}, end{}, pause{2, 0};
  clock_gettime(CLOCK_MONOTONIC_RAW, &start);
  const std::uint64_t counterStart = cpuUtilReadTSC();
  while (nanosleep(&pause, &pause) != 0) {
  }
  const std::uint64_t counterEnd = cpuUtilReadTSC();
  clock_gettime(CLOCK_MONOTONIC_RAW, &end);
  const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  return static_cast<double>(counterEnd - counterStart) / seconds * 1e-6;
}

class MachineRuns : public testing::Test {
 protected:
  MachineRuns() { Install(std::make_unique<CPUTestComponent>()); }
  ~MachineRuns() override { SetComponentContext(nullptr); }

  void Install(std::unique_ptr<CPUTestComponent> replacement) {
    component = std::move(replacement);
    component->eventCallback = &EventRecorder::Callback;
    SetComponentContext(component.get());
  }

  CPUDevice& FirstProcessor() {
    for (Device* device : component->devices) {
      if (device->name == "PHYSICALCPU0") return dynamic_cast<CPUDevice&>(*device);
    }
    throw std::runtime_error("no PHYSICALCPU0");
  }

  Outcome Run(const std::string& test) {
    return ReadOutcome(XmlObject(component->ExecuteXMLCommand(
        "<runTest device='PHYSICALCPU0' test='" + test + "' retries='0'/>")));
  }

  void RestoreFromStateFile() {
    std::stringstream file;
    {
      optstream out(file);
      out << static_cast<const Persistent*>(component.get());
    }
    iptstream in(file);
    Persistent* read = nullptr;
    in >> read;
    auto* restored = dynamic_cast<CPUTestComponent*>(read);
    ASSERT_NE(restored, nullptr);
    Install(std::unique_ptr<CPUTestComponent>(restored));
  }

  std::unique_ptr<CPUTestComponent> component;
};

TEST_F(MachineRuns, EachTestPassesOrNamesTheMissingInterfaceAlsoWhenRestored) {
  const double rate = CounterMHzMeasuredHere();
  ASSERT_LT(rate * 1.2, 65535.0) << "the expected speed is a 16-bit field";
  component->ExecuteXMLCommand("<id/>");
  CPUDevice& processor = FirstProcessor();
  processor.speedMHz = static_cast<std::uint16_t>(std::lround(rate));
  processor.AddTest(new TicTimerTest(&processor));
  processor.AddTest(new CacheSizeTest(&processor));

  // Test name -> the failures that say this machine lacks what the test needs.
  const std::map<std::string, std::set<std::string>> allowedFailures = {
      {"speedTest", {}},
      {"cacheTest", {"Unable to allocate the code area"}},
      {"realTimeClockTest", {"Unable to update CMOS time"}},
      {"refreshTimerTest", {"Refresh count out of range"}},
      {"ticTimerTest", {"Missing Error Description"}},
      {"cacheSizeTest", {"Missing Error Description"}},
  };
  std::map<std::string, Outcome> live;
  for (const auto& [test, failures] : allowedFailures) {
    const Outcome outcome = Run(test);
    live[test] = outcome;
    if (outcome.state == "passed") continue;
    EXPECT_EQ(outcome.state, "failed") << test;
    EXPECT_EQ(failures.count(outcome.errorKey), 1u)
        << test << ": " << outcome.errorKey << " (" << outcome.errorDetail << ")";
  }
  EXPECT_EQ(live["speedTest"].state, "passed") << "counter rate " << rate << " MHz";
  EXPECT_NE(live["ticTimerTest"].output.find("Not Implemented"), std::string::npos);

  RestoreFromStateFile();
  for (const auto& [test, outcome] : live) {
    const Outcome restored = Run(test);
    EXPECT_EQ(restored.state, outcome.state) << test;
    EXPECT_EQ(restored.errorKey, outcome.errorKey) << test;
    EXPECT_EQ(restored.output, outcome.output) << test;
  }

  FirstProcessor().speedMHz = static_cast<std::uint16_t>(std::lround(rate * 1.2));
  const Outcome off = Run("speedTest");
  EXPECT_EQ(off.state, "failed");
  EXPECT_EQ(off.errorKey, "Cpu speed out of range");
}

TEST_F(MachineRuns, DeviceAttachesItsTestsInTheirOrderAndNeverTheUnimplementedOnes) {
  const XmlObject catalog(component->ExecuteXMLCommand("<catalog/>"));
  std::vector<std::string> names;
  for (const XmlObject& device : catalog.GetChildren()) {
    for (const XmlObject& child : device.GetChildren()) {
      if (child.name == xmldef::test) names.push_back(child.GetAttributeValue(xmldef::name));
    }
  }
  const auto at = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  const std::vector<std::string> order = {"cacheTest", "speedTest", "realTimeClockTest",
                                          "refreshTimerTest"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_LT(at(order[i]), static_cast<long>(names.size())) << order[i];
    if (i > 0) {
      EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
    }
  }
  EXPECT_EQ(at("ticTimerTest"), static_cast<long>(names.size()));
  EXPECT_EQ(at("cacheSizeTest"), static_cast<long>(names.size()));
}

}  // namespace
