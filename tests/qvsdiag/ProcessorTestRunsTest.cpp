// qvsdiag running the machine-check, split-power-plane and temperature tests of the real
// libvelmo.so: on the scripted platforms of tests/fixtures/platforms/ each gives its verdict with
// its error and detail; on this machine, without an MSR device, a northbridge function or hwmon
// sensors, each ends in the failure for its missing interface, never in an internal error; a test
// whose hardware the platform cannot reach is skipped by run-all with the reason and the remedy,
// and its failure in run carries that reason as a hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

// `id` first, so that the run finds the device in the saved state.
Outcome IdThenRun(Sandbox& sandbox, const std::vector<std::string>& run) {
  const Outcome id = RunQvsdiag(sandbox, {"id"});
  EXPECT_EQ(id.exitStatus, 0) << id.err;
  std::vector<std::string> arguments = {"run"};
  arguments.insert(arguments.end(), run.begin(), run.end());
  return RunQvsdiag(sandbox, arguments);
}

TEST(ProcessorTestRuns, ScriptedPlatformsGiveEachVerdict) {
  struct Case {
    const char* fixture;
    std::vector<std::string> run;
    int exitStatus;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"machine-check.xml",
       {"PHYSICALCPU0", "mcaTest"},
       1,
       {"PHYSICALCPU0 mcaTest: failed", "Mca failure",
        "( bank: 2 error status: 8000000000000135\n)", "machine-check error: 1 of 2"}},
      {"machine-check.xml", {"PHYSICALCPU1", "mcaTest"}, 0, {"PHYSICALCPU1 mcaTest: passed"}},
      {"split-power-plane.xml",
       {"PHYSICALCPU0", "splitPowerPlaneTest"},
       0,
       {"PHYSICALCPU0 splitPowerPlaneTest: passed"}},
      {"split-power-plane.xml",
       {"PHYSICALCPU1", "splitPowerPlaneTest"},
       1,
       {"PHYSICALCPU1 splitPowerPlaneTest: failed",
        "Incorrect Power Plane detected through Registers - F3xA0 and F3xE8.Expected = Split "
        "Plane, "
        "Actual = Non-Split Plane.",
        "(Expected Register F3xA0=0x0 , Actual Register F3xA0=0x100, Expected Register "
        "F3xE8=0x4000 , Actual Register F3xE8=0x4000 )"}},
      {"hot-processor.xml",
       {"PHYSICALCPU0", "proctemperatureTest"},
       1,
       {"PHYSICALCPU0 proctemperatureTest: failed",
        "Processor temperature exceeds critical threshold"}},
      {"hot-processor.xml",
       {"PHYSICALCPU0", "proctemperatureTest", "fancontrolthreshold=0", "cautionthreshold=0",
        "criticalthreshold=0"},
       0,
       {"PHYSICALCPU0 proctemperatureTest: passed"}},
      {"hot-processor.xml",
       {"PHYSICALCPU1", "proctemperatureTest"},
       0,
       {"PHYSICALCPU1 proctemperatureTest: passed"}},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    sandbox.environment["QVS_PLATFORM"] = *PlatformFixture(c.fixture);
    const Outcome outcome = IdThenRun(sandbox, c.run);
    const std::string what = std::string(c.fixture) + " " + c.run[0] + " " + c.run[1];
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << what << "\n" << outcome.out << outcome.err;
    for (const std::string& text : c.shown) {
      EXPECT_TRUE(Contains(outcome.out, text)) << what << " lacks " << text << ":\n" << outcome.out;
    }
  }
}

// `id` in one invocation, the run in the next from the saved state: PHYSICALCPU1 of two four-core
// packages pins to processor 4, the first of package 1, as the platform's affinity log shows.
TEST(ProcessorTestRuns, ARunInTheNextInvocationPinsToAProcessorOfItsPackage) {
  Sandbox sandbox;
  const auto fixture = PlatformFixture("two-sockets-four-cores.xml");
  ASSERT_TRUE(fixture);
  const fs::path log = sandbox.Root() / "affinity.log";
  std::string platform = ReadFile(*fixture);
  platform.replace(platform.find("<platform>"), 10,
                   "<platform affinityLog=\"" + log.string() + "\">");
  const fs::path file = sandbox.Root() / "platform.xml";
  std::ofstream(file) << platform;
  sandbox.environment["QVS_PLATFORM"] = file.string();

  const Outcome outcome = IdThenRun(sandbox, {"PHYSICALCPU1", "cacheTest"});
  EXPECT_TRUE(Contains(outcome.out, "PHYSICALCPU1 cacheTest:")) << outcome.out << outcome.err;
  EXPECT_FALSE(Contains(outcome.out, "Unable to select/run processor")) << outcome.out;
  const std::string pins = ReadFile(log);
  ASSERT_FALSE(pins.empty()) << "the run pinned nothing";
  EXPECT_EQ(pins.substr(0, pins.find('\n')), "mask=0x00000010 result=ok") << pins;
}

// The commands of docs/pinning.md: a run on a chosen processor of the package, and on one of
// another package.
TEST(ProcessorTestRuns, TheCpuAttributeChoosesTheLogicalProcessorOfThePackage) {
  Sandbox sandbox;
  const auto fixture = PlatformFixture("two-sockets-four-cores.xml");
  ASSERT_TRUE(fixture);
  sandbox.environment["QVS_PLATFORM"] = *fixture;
  const Outcome chosen = IdThenRun(sandbox, {"PHYSICALCPU1", "mmxRegisterTest", "cpu=5"});
  EXPECT_EQ(chosen.exitStatus, 0) << chosen.out << chosen.err;
  EXPECT_TRUE(Contains(chosen.out, "PHYSICALCPU1 mmxRegisterTest: passed")) << chosen.out;
  const Outcome elsewhere =
      RunQvsdiag(sandbox, {"--debug", "run", "PHYSICALCPU1", "mmxRegisterTest", "cpu=2"});
  EXPECT_EQ(elsewhere.exitStatus, 1) << elsewhere.out << elsewhere.err;
  EXPECT_TRUE(Contains(elsewhere.out, "Unable to select/run processor")) << elsewhere.out;
  EXPECT_TRUE(Contains(elsewhere.err, "Processor 2 is not one of package 1")) << elsewhere.err;
}

// The machine-check fixture, whose MSR device is said to be missing for an ordinary user.
std::string WithoutMsrDevice(Sandbox& sandbox) {
  std::string text = ReadFile(*PlatformFixture("machine-check.xml"));
  text.replace(text.rfind("</platform>"), std::string::npos,
               "<access hardware=\"msr\" present=\"false\" permitted=\"false\"/></platform>");
  const std::string path = (sandbox.Root() / "no-msr.xml").string();
  std::ofstream(path) << text;
  return path;
}

std::vector<nlohmann::json> Records(const std::string& out, const std::string& type) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record["record"] == type) records.push_back(record);
  }
  return records;
}

TEST(ProcessorTestRuns, UnreachableHardwareIsSkippedBeforeAndNamedAfterAFailure) {
  const std::string reason = "needs /dev/cpu/0/msr: load the msr module and run as root";
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = WithoutMsrDevice(sandbox);
  const std::string report = (sandbox.Root() / "report.xml").string();
  const Outcome skipping = RunQvsdiag(
      sandbox, {"--json", "--junit", report, "run-all", "PHYSICALCPU0", "--quick", "retries=0"});
  const auto results = Records(skipping.out, "result");
  const auto mca = std::find_if(results.begin(), results.end(),
                                [](const nlohmann::json& r) { return r["test"] == "mcaTest"; });
  ASSERT_NE(mca, results.end()) << skipping.out;
  EXPECT_EQ((*mca)["verdict"], "skipped");
  EXPECT_EQ((*mca)["reason"], reason + "; --unreachable runs it");
  pugi::xml_document junit;
  ASSERT_TRUE(junit.load_file(report.c_str()));
  EXPECT_STREQ(
      junit.select_node("//testcase[@name='mcaTest']/skipped").node().attribute("message").value(),
      (reason + "; --unreachable runs it").c_str());

  // Asked for, it runs: the scripted banks hold an error, and the failure says what was missing.
  const Outcome forced =
      RunQvsdiag(sandbox, {"run-all", "PHYSICALCPU0", "--quick", "--unreachable", "retries=0"});
  EXPECT_TRUE(Contains(forced.out, "PHYSICALCPU0 mcaTest: failed")) << forced.out;
  EXPECT_TRUE(Contains(forced.out, "\nhint: " + reason + "\n")) << forced.out;
  const Outcome run = RunQvsdiag(sandbox, {"--json", "run", "PHYSICALCPU0", "mcaTest"});
  EXPECT_EQ(run.exitStatus, 1);
  const auto record = Records(run.out, "result");
  ASSERT_EQ(record.size(), 1u) << run.out;
  EXPECT_EQ(record[0]["verdict"], "failed");
  EXPECT_EQ(record[0]["hint"], reason);
  // A passing run needs no hint, and a machine whose device is there gives none.
  const Outcome passing = RunQvsdiag(sandbox, {"run", "PHYSICALCPU1", "mcaTest"});
  EXPECT_EQ(passing.exitStatus, 0) << passing.out;
  EXPECT_FALSE(Contains(passing.out, "hint:")) << passing.out;
  sandbox.environment["QVS_PLATFORM"] = *PlatformFixture("machine-check.xml");
  const Outcome reachable = RunQvsdiag(sandbox, {"run", "PHYSICALCPU0", "mcaTest"});
  EXPECT_EQ(reachable.exitStatus, 1);
  EXPECT_FALSE(Contains(reachable.out, "hint:")) << reachable.out;
}

bool Exists(const char* path) { return std::filesystem::exists(path); }

TEST(ProcessorTestRuns, ThisMachineWithoutTheInterfacesEndsInTheirFailures) {
  if (Exists("/dev/cpu/0/msr") || Exists("/sys/bus/pci/devices/0000:00:18.3") ||
      Exists("/sys/class/hwmon")) {
    GTEST_SKIP() << "this machine has an MSR device, a northbridge function or hwmon sensors";
  }
  Sandbox sandbox;
  sandbox.environment.erase("QVS_PLATFORM");
  const Outcome id = RunQvsdiag(sandbox, {"--xml", "id"});
  ASSERT_EQ(id.exitStatus, 0) << id.err;
  if (!Contains(id.out, "name=\"PHYSICALCPU0\"")) GTEST_SKIP() << "no processor identified";

  const Outcome mca = RunQvsdiag(sandbox, {"run", "PHYSICALCPU0", "mcaTest"});
  EXPECT_EQ(mca.exitStatus, 1);
  EXPECT_TRUE(Contains(mca.out, "Unable to access driver") ||
              Contains(mca.out, "Mca not supported"))
      << mca.out;
  // qvsdiag's "error: " brings the one blank; the component's text begins with one of its own.
  EXPECT_FALSE(Contains(mca.out, "error:  ")) << mca.out;
  // The failure says what it could not reach, so it does not read as a fault of the processor.
  EXPECT_TRUE(Contains(mca.out, "\nhint: needs /dev/cpu/")) << mca.out;

  // Attached only to a device whose SMBIOS manufacturer is exactly "AMD".
  const bool splitPlaneAttached = Contains(id.out, "name=\"splitPowerPlaneTest\"");
  const Outcome split = RunQvsdiag(sandbox, {"run", "PHYSICALCPU0", "splitPowerPlaneTest"});
  EXPECT_EQ(split.exitStatus, splitPlaneAttached ? 1 : 2);
  EXPECT_TRUE(splitPlaneAttached
                  ? Contains(split.out, "Actual Register F3xA0=0xffffffff")
                  : Contains(split.err, "no test 'splitPowerPlaneTest' on PHYSICALCPU0"))
      << split.out << split.err;

  // Without a health driver the temperature test is offered only in the catalogue; asking the
  // device for it is a usage error, not a failed test.
  EXPECT_FALSE(Contains(id.out, "name=\"proctemperatureTest\""));
  const Outcome temperature = RunQvsdiag(sandbox, {"run", "PHYSICALCPU0", "proctemperatureTest"});
  EXPECT_EQ(temperature.exitStatus, 2);
  EXPECT_EQ(temperature.err, "qvsdiag: no test 'proctemperatureTest' on PHYSICALCPU0\n");
  const Outcome catalog = RunQvsdiag(sandbox, {"--no-state", "--xml", "catalog"});
  EXPECT_TRUE(Contains(catalog.out, "name=\"proctemperatureTest\""));

  for (const Outcome* run : {&mca, &split, &temperature}) {
    EXPECT_FALSE(Contains(run->out, "internal error")) << run->out;
  }
}

}  // namespace
}  // namespace qvsdiag_test
