// qvsdiag against the real libvelmo.so, run as a process on the two-socket scripted platform when
// that fixture exists: send prints the raw reply and exits 1 on an error reply; id and catalog
// print a table that shows every device, property caption and value of the raw reply; id on the
// two-socket platform lists both packages; the state file lands in the default place (or the given
// one, or nowhere with --no-state) and is read back by the next start, and without it run
// identifies first; an unknown device or test is a usage error naming the closest names; log
// entries appear only with --verbose, the component's trace only with --debug; the message catalogs
// are found beside the program or through --locale-dir; every qvsdiag command the README shows runs
// on this machine as written, in the README's order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

TEST(Send, PrintsTheRawReplyAndFailsOnAnErrorReply) {
  struct Case {
    std::string command;
    int exitStatus;
    std::string out;
  };
  const Case cases[] = {
      {"<getDiagVersion/>", 0, "<diagVersion>8.6.0.3755A</diagVersion>\n"},
      {"<bogus/>", 1,
       "<error errorCode=\"F6DF7899\" key=\"Invalid Command\" detail=\"bogus\">Invalid "
       "Command</error>\n"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    const Outcome outcome = RunQvsdiag(sandbox, {"--no-state", "send", c.command});
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.command;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

// The table must show what the raw reply holds, whatever devices this machine has.
TEST(DeviceList, TableShowsEveryDeviceAndPropertyOfTheRawReply) {
  for (const char* command : {"id", "catalog"}) {
    Sandbox sandbox;
    const Outcome raw = RunQvsdiag(sandbox, {"--no-state", "--xml", command});
    const Outcome table = RunQvsdiag(sandbox, {"--no-state", command});
    ASSERT_EQ(raw.exitStatus, 0) << command << ": " << raw.err;
    ASSERT_EQ(table.exitStatus, 0) << command << ": " << table.err;
    pugi::xml_document reply;
    ASSERT_TRUE(reply.load_string(raw.out.c_str())) << raw.out;
    const pugi::xml_node devices = reply.document_element();
    if (!devices.child("device")) {
      EXPECT_EQ(table.out, "No devices.\n") << command;
    }
    for (pugi::xml_node device : devices.children("device")) {
      EXPECT_TRUE(Contains(table.out, device.attribute("name").value())) << command;
      for (pugi::xml_node property : device.children("property")) {
        const std::string row = std::string(property.attribute("caption").value());
        EXPECT_TRUE(Contains(table.out, row)) << command << " lacks " << row;
        EXPECT_TRUE(Contains(table.out, property.attribute("value").value())) << row;
      }
      for (pugi::xml_node test : device.children("test")) {
        EXPECT_TRUE(Contains(table.out, test.attribute("name").value())) << command;
      }
    }
  }
}

TEST(DeviceList, IdListsBothPackagesOfTheTwoSocketPlatform) {
  if (!PlatformFixture("two-sockets.xml")) {
    GTEST_SKIP() << "tests/fixtures/platforms/two-sockets.xml is missing";
  }
  Sandbox sandbox;
  const Outcome outcome = RunQvsdiag(sandbox, {"--no-state", "id"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_TRUE(Contains(outcome.out, "PHYSICALCPU0: ")) << outcome.out;
  EXPECT_TRUE(Contains(outcome.out, "PHYSICALCPU1: ")) << outcome.out;
  EXPECT_FALSE(Contains(outcome.out, "PHYSICALCPU2")) << outcome.out;
}

TEST(StateFile, LandsInTheDefaultPlaceTheGivenOneOrNowhere) {
  struct Case {
    const char* label;
    std::string xdgStateHome;  // "" leaves it unset
    std::string stateOption;   // --state <sandbox>/<this>, or --no-state for "-"
    std::string expected;      // relative to the sandbox; "" for no file
  };
  const std::string odd = "odd \"name\" & <more>\n.bin";
  const Case cases[] = {
      {"XDG_STATE_HOME", "<sandbox>/xdg", "", "xdg/qvsdiag/state.bin"},
      {"HOME", "", "", "home/.local/state/qvsdiag/state.bin"},
      {"relative XDG_STATE_HOME", "relative/state", "", "home/.local/state/qvsdiag/state.bin"},
      {"--state", "<sandbox>/xdg", odd, odd},
      {"--no-state", "<sandbox>/xdg", "-", ""},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    if (!c.xdgStateHome.empty()) {
      const std::string prefix = "<sandbox>";
      sandbox.environment["XDG_STATE_HOME"] =
          c.xdgStateHome.rfind(prefix, 0) == 0
              ? sandbox.Root().string() + c.xdgStateHome.substr(prefix.size())
              : c.xdgStateHome;
    }
    std::vector<std::string> arguments;
    if (c.stateOption == "-") {
      arguments = {"--no-state"};
    } else if (!c.stateOption.empty()) {
      arguments = {"--state", (sandbox.Root() / c.stateOption).string()};
    }
    arguments.push_back("id");
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 0) << c.label << ": " << outcome.err;
    std::vector<fs::path> expected;
    if (!c.expected.empty()) expected.push_back(sandbox.Root() / c.expected);
    EXPECT_EQ(sandbox.Files(), expected) << c.label;
  }
}

// A device known from the saved state needs no identification; without the state run identifies
// first, as run-all does, instead of failing with "Device not found".
TEST(StateFile, NextStartKnowsTheDevicesOfTheLastIdentification) {
  Sandbox sandbox;
  const Outcome id = RunQvsdiag(sandbox, {"id"});
  ASSERT_EQ(id.exitStatus, 0) << id.err;
  if (!Contains(id.out, "PHYSICALCPU0")) GTEST_SKIP() << "identification found no processor";
  const std::vector<std::string> run = {"--verbose", "run", "PHYSICALCPU0", "mmxRegisterTest"};
  const Outcome restored = RunQvsdiag(sandbox, run);
  std::vector<std::string> withoutState = run;
  withoutState.insert(withoutState.begin(), "--no-state");
  const Outcome fresh = RunQvsdiag(sandbox, withoutState);
  sandbox.environment.erase("HOME");
  const Outcome homeless = RunQvsdiag(sandbox, run);
  EXPECT_FALSE(Contains(restored.err, "log: Device Discovery Started")) << restored.err;
  for (const Outcome* outcome : {&restored, &fresh, &homeless}) {
    EXPECT_EQ(outcome->exitStatus, 0) << outcome->out << outcome->err;
    EXPECT_TRUE(Contains(outcome->out, "PHYSICALCPU0 mmxRegisterTest: passed\n")) << outcome->out;
  }
  for (const Outcome* outcome : {&fresh, &homeless}) {
    EXPECT_TRUE(Contains(outcome->err, "log: Device Discovery Started")) << outcome->err;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// On the two-socket platform: PHYSICALCPU0 and PHYSICALCPU1.
TEST(Request, UnknownDeviceOrTestIsAUsageErrorNamingTheClosest) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string devices = " (devices: PHYSICALCPU0, PHYSICALCPU1)";
  const Case cases[] = {
      {{"run", "NOSUCH", "speedTest"}, "no device 'NOSUCH' on this machine" + devices},
      {{"run", "PHYSICALCPU2", "speedTest"},
       "no device 'PHYSICALCPU2' on this machine; did you mean PHYSICALCPU0?" + devices},
      {{"run", "PHYSICALCPU0", "speedtest"},
       "no test 'speedtest' in the catalogue; did you mean speedTest? (tests: mmxRegisterTest, "
       "cacheTest, speedTest, realTimeClockTest, refreshTimerTest, stressTest, mcaTest, "
       "powerStateTest, splitPowerPlaneTest, proctemperatureTest)"},
      {{"diagnose", "NOSUCH"}, "no device 'NOSUCH' on this machine" + devices},
      {{"run-all", "physicalcpu1"},
       "no device 'physicalcpu1' on this machine; did you mean PHYSICALCPU1?" + devices},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> arguments = {"--no-state"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 2) << c.message;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "qvsdiag: " + c.message + "\n");
  }
}

TEST(Request, ReportsAskedForAreStillWritten) {
  Sandbox sandbox;
  const std::string report = (sandbox.Root() / "report.xml").string();
  const Outcome outcome = RunQvsdiag(
      sandbox, {"--no-state", "--json", "--junit", report, "run", "NOSUCH", "speedTest"});
  EXPECT_EQ(outcome.exitStatus, 2);
  const std::vector<std::string> lines = Lines(outcome.out);
  ASSERT_EQ(lines.size(), 3u) << outcome.out;  // the run, the error and the summary record
  const auto record = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(record["record"], "error");
  EXPECT_EQ(record["key"], "Unknown device");
  EXPECT_EQ(record["detail"], "NOSUCH");
  pugi::xml_document junit;
  ASSERT_TRUE(junit.load_file(report.c_str())) << report;
  const pugi::xml_node testcase = junit.select_node("//testcase").node();
  // HOSTNAME.DEVICE, or the device alone where the hostname is unknown
  const std::string classname = testcase.attribute("classname").value();
  EXPECT_TRUE(classname == "NOSUCH" || std::regex_match(classname, std::regex(".+\\.NOSUCH")))
      << classname;
  EXPECT_STREQ(testcase.attribute("name").value(), "speedTest");
  EXPECT_TRUE(Contains(testcase.child("skipped").attribute("message").value(), "no device"));
  EXPECT_EQ(junit.select_nodes("//failure").size(), 0u);
}

// The catalogue's description of the test decides; nothing is sent to run.
TEST(Request, ParametersAreCheckedAgainstTheTestsDescription) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string speedTakes =
      "speedTest takes retries (an int from 0 to 5), percentError (an int from 0 to 15)";
  const Case cases[] = {
      {{"run", "PHYSICALCPU0", "speedTest", "percentError=abc"},
       "parameter percentError=abc is not an int from 0 to 15; " + speedTakes},
      {{"run", "PHYSICALCPU0", "speedTest", "percentError=99"},
       "parameter percentError=99 is not an int from 0 to 15; " + speedTakes},
      {{"run", "PHYSICALCPU0", "speedTest", "retries=-1"},
       "parameter retries=-1 is not an int from 0 to 5; " + speedTakes},
      {{"run", "PHYSICALCPU0", "speedTest", "retries= 1"},
       "parameter retries= 1 is not an int from 0 to 5; " + speedTakes},
      {{"run", "PHYSICALCPU0", "speedTest", "percentErorr=5"},
       "no parameter 'percentErorr'; did you mean percentError?; " + speedTakes},
      {{"run", "PHYSICALCPU0", "speedTest", "bogusParam=1"},
       "no parameter 'bogusParam'; " + speedTakes},
      {{"run", "PHYSICALCPU0", "proctemperatureTest", "cautionthreshold=2"},
       "parameter cautionthreshold=2 is not 0 or 1; proctemperatureTest takes retries (an int "
       "from 0 to 5), fancontrolthreshold (0 or 1), cautionthreshold (0 or 1), "
       "criticalthreshold (0 or 1)"},
      {{"run-all", "percentError=16"},
       "parameter percentError=16 is not an int from 0 to 15; " + speedTakes},
      {{"run-all", "bogus=1"},
       "no parameter 'bogus'; the tests take retries, percentError, repetitions"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> arguments = {"--no-state", "--verbose"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 2) << c.message;
    EXPECT_EQ(outcome.out, "");
    const std::vector<std::string> lines = Lines(outcome.err);
    EXPECT_EQ(lines.back(), "qvsdiag: " + c.message);
    EXPECT_FALSE(Contains(outcome.err, "Test Started")) << outcome.err;
  }
  // Values in range still run.
  Sandbox sandbox;
  const Outcome fine =
      RunQvsdiag(sandbox, {"--no-state", "run", "PHYSICALCPU0", "mmxRegisterTest", "retries=0"});
  EXPECT_EQ(fine.exitStatus, 0) << fine.out << fine.err;
}

TEST(Diagnostics, LogEntriesNeedVerboseAndTraceNeedsDebug) {
  struct Case {
    std::vector<std::string> options;
    bool log;
    bool quiet;  // nothing at all on stderr
  };
  const Case cases[] = {
      {{}, false, true},
      {{"--verbose"}, true, false},
      {{"--debug"}, false, false},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--no-state", "id"});
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_EQ(Contains(outcome.err, "log: Device Discovery Started\n"), c.log) << outcome.err;
    EXPECT_EQ(outcome.err.empty(), c.quiet) << outcome.err;
  }
}

TEST(Diagnostics, CatalogsAreFoundBesideTheProgramOrThroughLocaleDir) {
  struct Case {
    std::vector<std::string> options;
    std::string caption;  // of the error log entry
  };
  const Case cases[] = {
      {{}, "log: Fehler: "},
      {{"--locale-dir", QVS_LOCALE_DIR}, "log: Fehler: "},
      {{"--locale-dir", "no-such-folder"}, "log: Error: "},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    sandbox.environment["LANG"] = "C.UTF-8";
    sandbox.environment["LANGUAGE"] = "de";
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--no-state", "--verbose", "send", "<bogus/>"});
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(Contains(outcome.err, c.caption)) << outcome.err;
  }
}

// Exit status 1 is a test that failed on this machine; 2 or 3 would be a README that lies.
TEST(Readme, EveryQvsdiagCommandShownRunsOnThisMachine) {
  const std::string readme = ReadFile(fs::path(QVS_SOURCE_DIR) / "README.md");
  const std::regex shown("\n    build/bin/qvsdiag ([^#\n]*[^ #\n])");
  Sandbox sandbox;
  sandbox.environment.erase("QVS_PLATFORM");
  int commands = 0;
  for (std::sregex_iterator it(readme.begin(), readme.end(), shown), end; it != end; ++it) {
    std::istringstream words((*it)[1].str());
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word);
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == 1)
        << (*it)[1] << ": " << outcome.exitStatus << " " << outcome.err;
    EXPECT_FALSE(outcome.out.empty()) << (*it)[1];
    ++commands;
  }
  EXPECT_GE(commands, 6);
}

}  // namespace
}  // namespace qvsdiag_test
