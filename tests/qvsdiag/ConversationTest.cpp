// How qvsdiag talks to a component, seen from a stand-in component library that logs every call
// (FakeComponent.cpp): the translator root, then Initialize with a properly escaped element, the
// callback, each command released after use, and Uninitialize with the same element; the readable
// forms of an identification with an unnamed root and of passed, failed and prompting runs; run
// parameters passed on as attributes; progress with --verbose, and on a terminal as one line
// rewritten in place; Ctrl-C, SIGTERM and SIGHUP sending cancelTest from a
// second thread with no reply released while the run is in progress; a second Ctrl-C ending
// qvsdiag at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

// WithFake passes this path with --library, so the library has to be built into QVS_BIN_DIR before
// these tests run.
const std::string kFake = std::string(QVS_BIN_DIR) + "/libqvsdiag_fake_component.so";

// googletest builds a new fixture for each test, so tests share neither sandbox nor log. Runs
// inside one test share both, which the tests about earlier runs rely on.
class Conversation : public testing::Test {
 protected:
  // Set before any child starts, so every run of the test is told where to log.
  Conversation() { sandbox.environment["QVSDIAG_FAKE_LOG"] = LogPath().string(); }

  fs::path LogPath() const { return sandbox.Root() / "fake.log"; }

  // One element per logged line. A final newline adds no empty element, so the size is the number
  // of entries, provided no entry holds a raw newline.
  std::vector<std::string> Log() const {
    std::istringstream text(ReadFile(LogPath()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Takes a copy and puts the options in front, ahead of the command word. The folder name
  // "catalogs" only has to come back unchanged in the log.
  std::vector<std::string> WithFake(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--library", kFake, "--locale-dir", "catalogs"});
    return arguments;
  }

  Outcome Run(const std::vector<std::string>& arguments) {
    return RunQvsdiag(sandbox, WithFake(arguments));
  }

  Sandbox sandbox;
};

TEST_F(Conversation, InitialisesWithAnEscapedElementReleasesEverythingAndUninitialisesAlike) {
  // The name holds a quote, an ampersand, angle brackets and a newline, each of which would damage
  // an XML attribute or the log if written as is.
  const std::string state = (sandbox.Root() / "a \"quoted\" & <odd>\nstate.bin").string();
  const Outcome outcome = Run({"--state", state, "send", "<getDiagVersion/>"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "<diagVersion>fake 1.0</diagVersion>\n");

  const std::vector<std::string> log = Log();
  // The count also checks the escaping: a raw newline in the file name would split the Initialize
  // entry in two and give eight lines.
  ASSERT_EQ(log.size(), 7u) << ReadFile(LogPath());
  EXPECT_EQ(log[0], "InitializeTCTranslator catalogs");
  // The trailing space tells this entry from InitializeTCTranslator. It must be an ASSERT, because
  // the substr below relies on the prefix being there.
  ASSERT_EQ(log[1].rfind("Initialize ", 0), 0u);
  const std::string element = log[1].substr(std::string("Initialize ").size());
  EXPECT_EQ(log[2], "SetCallback");
  EXPECT_EQ(log[3], "FreeLastSetCallbackResult");
  EXPECT_EQ(log[4], "ExecuteXMLCommand <getDiagVersion/>");
  EXPECT_EQ(log[5], "FreeLastExecuteXMLCommandResult");
  // The element is compared as text, so even a change in attribute order or escaping between the
  // two calls fails here.
  EXPECT_EQ(log[6], "Uninitialize " + element + " unreleased=0");

  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(element.c_str())) << element;
  const pugi::xml_node root = parsed.document_element();
  // An XML parser turns a literal newline in an attribute into a space, so equality holds only if
  // the newline was written as a character reference.
  EXPECT_EQ(root.attribute("persistentFilename").value(), state);
  EXPECT_STREQ(root.attribute("debugEnabled").value(), "0");
  EXPECT_STREQ(root.attribute("component").value(), "qvsdiag");
}

TEST_F(Conversation, DebugSwitchesTraceOnAndNoStateNamesNoFile) {
  const Outcome outcome = Run({"--debug", "--no-state", "send", "<getDiagVersion/>"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  // Comparing the whole line also proves that persistentFilename is absent, not merely empty.
  EXPECT_EQ(log[1], "Initialize <qvsdiag debugEnabled=\"1\" component=\"qvsdiag\"/>");
}

TEST_F(Conversation, IdentificationWithAnUnnamedRootReadsAsATable) {
  const Outcome outcome = Run({"--no-state", "id"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // Columns are padded to the widest entry plus two spaces: "Speed" gets six spaces to line up
  // with the nine letters of "Family ID". A missing range or default shows as a dash. The error
  // inside the reply is printed, yet the exit status stays 0.
  EXPECT_EQ(outcome.out,
            "FAKE0: Fake device\n"
            "  A device for tests\n"
            "  Properties:\n"
            "    Speed      2.40 Ghz\n"
            "    Family ID  6\n"
            "  Tests:\n"
            "    pass   Passing test   [destructive]\n"
            "        loops  int     1..9  default 3\n"
            "        label  string  -     default -\n"
            "    block  Blocking test\n"
            "  error: Sensor missing (zone 2)\n");
}

TEST_F(Conversation, RunResultsReadAsStateTimeOutputAndErrors) {
  struct Case {
    std::string test;
    int exitStatus;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"pass", 0, "FAKE0 pass: passed\nelapsed time: 00:00:01\noutput:\n  line one\n  line two\n",
       ""},
      {"fail", 1,
       "FAKE0 fail: failed\nelapsed time: 00:00:01\nerror: Wert zu hoch (7 > 5) [Value too high]\n",
       ""},
      {"prompt", 0, "FAKE0 prompt: passed\nelapsed time: 00:00:01\n",
       "qvsdiag: the prompt 'Press a key' cannot be answered without a terminal or --answer; "
       "canceling the test\n"},
  };
  for (const Case& c : cases) {
    // These runs have neither a terminal nor --answer, which is what leads the prompt case to its
    // message on stderr.
    const Outcome outcome = Run({"--no-state", "run", "FAKE0", c.test});
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.test;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
  // The prompt case comes last, so its entries are in the log when it is read here. The callback's
  // answer to an unanswerable prompt is null, not an empty reply.
  EXPECT_TRUE(Contains(ReadFile(LogPath()), "reply to <diagPrompt: null\n"));
}

TEST_F(Conversation, RunParametersBecomeAttributesAndVerboseShowsProgress) {
  // The values fit the description the fake gives of its test: 4 lies within 1..9 for loops, and
  // label is a string without a range.
  const Outcome outcome =
      Run({"--no-state", "--verbose", "run", "FAKE0", "pass", "loops=4", "label=a \"b\" & c"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "progress: FAKE0 pass: 50% running - half way\n"))
      << outcome.err;
  EXPECT_TRUE(Contains(
      ReadFile(LogPath()),
      "ExecuteXMLCommand <runTest device=\"FAKE0\" test=\"pass\" "
      "component=\"qvsdiag\" attribution=\"1\" loops=\"4\" label=\"a &quot;b&quot; &amp; c\"/>\n"))
      << ReadFile(LogPath());
}

TEST_F(Conversation, TerminalShowsOneProgressLineAndClearsItBeforeTheResult) {
  SKIP_WITHOUT_PSEUDO_TERMINALS();
  Child child(sandbox, WithFake({"--no-state", "run", "FAKE0", "pass"}), true);
  const Outcome outcome = child.Wait();
  EXPECT_EQ(outcome.exitStatus, 0);
  // regex_match covers all of stderr, so nothing else may appear there. Each carriage return and
  // erase sequence starts the line afresh, and the last one, with no text after it, leaves it
  // blank for the result. The pattern 0.x means the run must stay under one second.
  EXPECT_TRUE(
      std::regex_match(outcome.err, std::regex("\r\033\\[KFAKE0 pass: starting, 0\\.[0-9] s"
                                               "\r\033\\[KFAKE0 pass: 50% running - half way, "
                                               "0\\.[0-9] s\r\033\\[K")))
      << outcome.err;
  EXPECT_TRUE(Contains(outcome.out, "FAKE0 pass: passed\n")) << outcome.out;
}

// Results only: no progress line on the terminal and no log entries.
TEST_F(Conversation, QuietShowsResultsOnly) {
  SKIP_WITHOUT_PSEUDO_TERMINALS();
  // The terminal matters: without one, a run lacking --verbose shows no progress anyway, and -q
  // would have nothing to suppress.
  Child child(sandbox, WithFake({"--no-state", "-q", "run", "FAKE0", "pass"}), true);
  const Outcome outcome = child.Wait();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(Contains(outcome.out, "FAKE0 pass: passed\n")) << outcome.out;
}

// The time a test took last time, kept beside the state file, is the expected time of the next run.
TEST_F(Conversation, AnEarlierRunGivesTheExpectedTime) {
  SKIP_WITHOUT_PSEUDO_TERMINALS();
  std::vector<std::string> errors;
  for (int run = 0; run < 2; ++run) {
    // No --no-state here, because the times are kept next to the state file. Both runs use the
    // same sandbox, so the second finds what the first wrote.
    Child child(sandbox, WithFake({"run", "FAKE0", "pass"}), true);
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    errors.push_back(outcome.err);
  }
  EXPECT_FALSE(Contains(errors[0], "of about")) << errors[0];
  EXPECT_TRUE(
      std::regex_search(errors[1], std::regex("half way, 0\\.[0-9] s of about 0\\.[0-9] s")))
      << errors[1];
  const fs::path times = sandbox.Root() / "home/.local/state/qvsdiag/state.bin.times";
  // The whole file must be one line after two runs, so the second time replaces the first instead
  // of being added. The class allows an exponent, as in 1.2e-05.
  EXPECT_TRUE(std::regex_match(ReadFile(times), std::regex("FAKE0\tpass\t[0-9.e-]+\n")))
      << ReadFile(times);
}

// A test that says nothing for a while still shows its time moving; a terminal that cannot erase
// a line gets blanks over the old text.
TEST_F(Conversation, ProgressLineMovesEverySecondAndKnowsDumbTerminals) {
  SKIP_WITHOUT_PSEUDO_TERMINALS();
  for (const char* term : {"xterm", "dumb"}) {
    sandbox.environment["TERM"] = term;
    Child child(sandbox, WithFake({"--no-state", "run", "FAKE0", "block"}), true);
    // The terminal's text is read once the run ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    // The block test waits for a cancel, so the signal is what ends it. After 1.8 s the line has
    // been drawn at 0.x and again at 1.x seconds, which the checks below look for.
    child.Signal(SIGINT);
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.exitStatus, 1) << term;
    EXPECT_TRUE(Contains(outcome.err, "waiting for a cancel, 1.")) << outcome.err;
    // Checks both directions: xterm must get the erase sequence and dumb must not.
    EXPECT_EQ(Contains(outcome.err, "\033[K"), std::string(term) != "dumb") << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "FAKE0 block: 0% running - waiting for a cancel, 0."))
        << outcome.err;
  }
}

TEST_F(Conversation, CtrlCTermAndHangUpCancelTheRunFromASecondThread) {
  struct Case {
    int signal;
    std::string message;
  };
  const Case cases[] = {
      {SIGINT, "qvsdiag: canceling the test (Ctrl-C again quits at once)\n"},
      {SIGTERM, "qvsdiag: SIGTERM: canceling the test (a second signal quits at once)\n"},
      {SIGHUP, "qvsdiag: SIGHUP: canceling the test (a second signal quits at once)\n"},
  };
  for (const Case& c : cases) {
    // Otherwise the cancelTest entry of the previous signal could satisfy this case. Removing a
    // file that does not exist yet is no error.
    fs::remove(LogPath());
    Child child(sandbox, WithFake({"--no-state", "--verbose", "run", "FAKE0", "block"}));
    // The signal must arrive while the test is running, and this line shows that it is. Without a
    // terminal, --verbose is needed to get it.
    ASSERT_TRUE(child.WaitForStderr("progress: FAKE0 block", 30));
    child.Signal(c.signal);
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.message)) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("FAKE0 block: canceled\n", 0), 0u) << outcome.out;
    const std::string log = ReadFile(LogPath());
    EXPECT_TRUE(Contains(log,
                         "ExecuteXMLCommand <cancelTest device=\"FAKE0\" test=\"block\"/> "
                         "(second thread)\n"))
        << log;
    EXPECT_FALSE(Contains(log, "during a run")) << log;
    // This count is written with the Uninitialize entry, so a canceled run still shuts the
    // component down in order.
    EXPECT_TRUE(Contains(log, "unreleased=0\n")) << log;
  }
}

TEST_F(Conversation, SecondCtrlCEndsQvsdiagAtOnce) {
  Child child(sandbox, WithFake({"--no-state", "--verbose", "run", "FAKE0", "stubborn"}));
  ASSERT_TRUE(child.WaitForStderr("progress: FAKE0 stubborn", 30));
  child.Signal(SIGINT);
  // Wait until the first signal has been handled. Two SIGINTs pending together merge into one, and
  // the second would be lost.
  ASSERT_TRUE(child.WaitForStderr("canceling the test", 30));
  child.Signal(SIGINT);
  const Outcome outcome = child.Wait();
  // The process must die from the signal itself rather than exit with a status, and it leaves
  // without the Uninitialize call.
  EXPECT_EQ(outcome.signal, SIGINT) << outcome.err;
  EXPECT_FALSE(Contains(ReadFile(LogPath()), "Uninitialize"));
}

}  // namespace
}  // namespace qvsdiag_test
