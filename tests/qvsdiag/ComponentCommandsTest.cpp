// qvsdiag against the real libvelmo.so, run as a process on the two-socket scripted platform when
// that fixture exists: send prints the raw reply and exits 1 on an error reply; id and catalog
// print a table that shows every device, property caption and value of the raw reply; id on the
// two-socket platform lists both packages; the state file lands in the default place (or the given
// one, or nowhere with --no-state) and is read back by the next start; run on an unknown device
// fails with "Device not found"; log entries appear only with --verbose, the component's trace
// only with --debug; the message catalogs are found beside the program or through --locale-dir;
// every qvsdiag command the README shows runs on this machine as written, in the README's order.
#include <gtest/gtest.h>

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

// A device known only from the saved state proves that the state was written and read back.
TEST(StateFile, NextStartKnowsTheDevicesOfTheLastIdentification) {
  Sandbox sandbox;
  const Outcome id = RunQvsdiag(sandbox, {"id"});
  ASSERT_EQ(id.exitStatus, 0) << id.err;
  if (!Contains(id.out, "PHYSICALCPU0")) GTEST_SKIP() << "identification found no processor";
  const Outcome restored = RunQvsdiag(sandbox, {"run", "PHYSICALCPU0", "noSuchTest"});
  const Outcome fresh = RunQvsdiag(sandbox, {"--no-state", "run", "PHYSICALCPU0", "noSuchTest"});
  EXPECT_FALSE(Contains(restored.out, "Device not found")) << restored.out;
  EXPECT_TRUE(Contains(fresh.out, "error: Device not found (PHYSICALCPU0)")) << fresh.out;
}

TEST(Run, UnknownDeviceFailsWithDeviceNotFound) {
  Sandbox sandbox;
  const Outcome outcome = RunQvsdiag(sandbox, {"--no-state", "run", "NOSUCHDEVICE", "speedTest"});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out,
            "NOSUCHDEVICE speedTest: failed\nerror: Device not found (NOSUCHDEVICE)\n");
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
