// The command line of qvsdiag, run as a process: --help tells every command and option and exits
// 0; bad usage exits 2 with one line naming the fault, before anything is loaded or any state is
// touched; --version takes the version from the component's getDiagVersion reply and falls back to
// qvsdiag's own; a library that cannot be loaded, or is no component, exits 3 with one line naming
// it, and --library wins over QVS_VELMO_LIBRARY. A broken platform file ends commands with 2 but
// not --help or --version; a pipe named as the state file is neither waited on nor replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

const std::string kBin = QVS_BIN_DIR;

// Counts newline characters, so a last line without one is not counted. The tests that expect 1
// therefore also require that the message ends its line.
std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Measures bytes without the newline, which equals columns as long as the text is plain ASCII. An
// empty text gives 0.
std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
  return widest;
}

TEST(CommandLine, HelpNamesEveryCommandAndOptionAndExitsZero) {
  Sandbox sandbox;
  for (const char* help : {"--help", "-h"}) {
    const Outcome outcome = RunQvsdiag(sandbox, {help});
    EXPECT_EQ(outcome.exitStatus, 0) << help;
    EXPECT_EQ(outcome.err, "") << help;
    EXPECT_LE(WidestLine(outcome.out), 80u) << outcome.out;
    // Command names are searched with the line break and indent before them and a space after, so
    // "id" is found only as an entry of the command list and not inside another word.
    for (const char* word : {"\n  id ",         "\n  catalog ",
                             "\n  run ",        "\n  run-all ",
                             "\n  diagnose ",   "\n  send ",
                             "\n  host-check ", "\n  help ",
                             "--xml",           "--verbose",
                             "-q, --quiet",     "--debug",
                             "--state FILE",    "--no-state",
                             "--library PATH",  "--locale-dir DIR",
                             "-V, --version",   "QVS_VELMO_LIBRARY",
                             "XDG_STATE_HOME",  "Exit status",
                             "--json",          "--junit FILE",
                             "--destructive",   "--media",
                             "--equipment",     "--window",
                             "--interactive",   "--quick",
                             "--unreachable",   "--cancel-timeout SECONDS",
                             "--platform FILE", "--ocp FILE",
                             "--metrics FILE",  "--wait-lock SECONDS"}) {
      EXPECT_NE(outcome.out.find(word), std::string::npos) << help << " does not mention " << word;
    }
  }
}

// Each command's help gives its arguments, the options that apply to it and an example, as
// `COMMAND --help` and as `help COMMAND`, whatever else the command line lacks.
TEST(CommandLine, EveryCommandHasItsOwnHelp) {
  // The lists are samples, not the full set of options: one holds entries the command's help has
  // to show, the other entries it must leave out.
  struct Case {
    std::string command;
    std::string synopsis;
    std::vector<std::string> options;  // some that apply
    std::vector<std::string> others;   // some that do not
  };
  const Case cases[] = {
      {"id", "id", {"--json", "--state FILE"}, {"--junit", "--quick"}},
      {"catalog", "catalog", {"--json"}, {"--answer"}},
      {"run",
       "run DEVICE TEST [NAME=VALUE ...]",
       {"--junit FILE", "--ocp FILE", "--metrics FILE", "--answer VALUE"},
       {"--quick"}},
      {"run-all",
       "run-all [DEVICE ...] [NAME=VALUE ...]",
       {"--quick", "--unreachable", "--destructive"},
       {}},
      {"diagnose", "diagnose DEVICE", {"--xml", "--json", "--wait-lock SECONDS"}, {"--junit"}},
      {"send", "send XML", {"--xml"}, {"--json"}},
      {"host-check", "host-check", {"--json", "--platform FILE"}, {"--junit", "--wait-lock"}},
  };
  Sandbox sandbox;
  for (const Case& c : cases) {
    const Outcome asked = RunQvsdiag(sandbox, {c.command, "--help"});
    const Outcome helped = RunQvsdiag(sandbox, {"help", c.command});
    EXPECT_EQ(asked.exitStatus, 0) << c.command << asked.err;
    EXPECT_EQ(asked.out, helped.out) << c.command;
    // rfind with start position 0 can match only at the very beginning, so the usage line has to
    // come first.
    EXPECT_EQ(asked.out.rfind("usage: qvsdiag [OPTION ...] " + c.synopsis + "\n", 0), 0u)
        << asked.out;
    EXPECT_TRUE(Contains(asked.out, "\nExample:\n  qvsdiag ")) << asked.out;
    EXPECT_LE(WidestLine(asked.out), 80u) << asked.out;
    for (const std::string& option : c.options) {
      // Searching with the line break and indent finds only an option's own entry. This matters
      // most for the second list, where a mention in running text would otherwise count as a
      // wrongly shown option.
      EXPECT_TRUE(Contains(asked.out, "\n  " + option)) << c.command << " lacks " << option;
    }
    for (const std::string& option : c.others) {
      EXPECT_FALSE(Contains(asked.out, "\n  " + option)) << c.command << " shows " << option;
    }
  }
  EXPECT_TRUE(Contains(RunQvsdiag(sandbox, {"run", "--help"}).out, "SIGTERM"));
  // "rum" is one letter away from a command, so the error must offer the correction, and asking
  // for help does not turn the mistake into exit status 0.
  const Outcome unknown = RunQvsdiag(sandbox, {"help", "rum"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_TRUE(Contains(unknown.err, "no command 'rum' (did you mean run?)")) << unknown.err;
}

TEST(CommandLine, BadUsageExitsTwoWithOneLineAndTouchesNothing) {
  // The reason needs to be only a part of the message, so the rows can leave out wording that the
  // loop checks for all of them.
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  // Some rows mark edges. "--state=" and an empty next argument both count as a missing value.
  // "-1" after --wait-lock is taken as its value and refused as out of range, not read as another
  // option. --cancel-timeout refuses 0, while --wait-lock accepts 0 to 3600, so its rows use -1
  // and 3601. "--ocp -" clashes with --json because both would write to the same stream.
  const Case cases[] = {
      {{"--foo"}, "unknown option '--foo'"},
      {{"id", "--verbos"}, "unknown option '--verbos' (did you mean --verbose?)"},
      {{"id", "--no-stat=1"}, "unknown option '--no-stat=1' (did you mean --no-state?)"},
      {{"rnu-all"}, "unknown command 'rnu-all' (did you mean run-all?)"},
      {{"id", "-q", "--verbose"}, "--quiet and --verbose exclude each other"},
      {{"id", "-x"}, "unknown option '-x'"},
      {{}, "no command given"},
      {{"--xml"}, "no command given"},
      {{"frob"}, "unknown command 'frob'"},
      {{"id", "extra"}, "wrong arguments for 'id'"},
      {{"catalog", "extra"}, "wrong arguments for 'catalog'"},
      {{"host-check", "extra"}, "wrong arguments for 'host-check'"},
      {{"send"}, "wrong arguments for 'send'"},
      {{"send", "<id/>", "<id/>"}, "wrong arguments for 'send'"},
      {{"run", "PHYSICALCPU0"}, "wrong arguments for 'run'"},
      {{"run", "D", "T", "novalue"}, "run parameter 'novalue' is not NAME=VALUE"},
      {{"run", "D", "T", "=1"}, "run parameter name '' is not a valid name"},
      {{"run", "D", "T", "a b=1"}, "run parameter name 'a b' is not a valid name"},
      {{"run", "D", "T", "x\"=1"}, "is not a valid name"},
      {{"run", "D", "T", "device=X"}, "run parameter 'device' is set by qvsdiag itself"},
      {{"run", "D", "T", "component=X"}, "run parameter 'component' is set by qvsdiag itself"},
      {{"run", "D", "T", "x=1", "x=2"}, "run parameter 'x' is given twice"},
      {{"id", "--state"}, "option '--state' needs a value"},
      {{"id", "--library"}, "option '--library' needs a value"},
      {{"id", "--state="}, "option '--state' needs a value"},
      {{"id", "--state", ""}, "option '--state' needs a value"},
      {{"id", "--locale-dir="}, "option '--locale-dir' needs a value"},
      {{"id", "--xml=1"}, "option '--xml' takes no value"},
      {{"id", "--state", "s.bin", "--no-state"}, "--state and --no-state exclude each other"},
      {{"send", "<id/>", "--json"}, "option '--json' does not apply to 'send'"},
      {{"host-check", "--junit", "r.xml"}, "option '--junit' does not apply to 'host-check'"},
      {{"run", "D", "T", "--unreachable"}, "option '--unreachable' does not apply to 'run'"},
      {{"id", "--junit", "r.xml"}, "option '--junit' does not apply to 'id'"},
      {{"id", "--ocp", "r.jsonl"}, "option '--ocp' does not apply to 'id'"},
      {{"diagnose", "D", "--metrics", "r.prom"}, "option '--metrics' does not apply to 'diagnose'"},
      {{"run-all", "--json", "--ocp", "-"}, "--json and --ocp - both write to standard output"},
      {{"run", "D", "T", "--quick"}, "option '--quick' does not apply to 'run'"},
      {{"id", "--destructive"}, "option '--destructive' does not apply to 'id'"},
      {{"run-all", "--junit"}, "option '--junit' needs a value"},
      {{"run-all", "--platform"}, "option '--platform' needs a value"},
      {{"run-all", "--cancel-timeout", "0"}, "'--cancel-timeout' needs a number of seconds"},
      {{"run-all", "--cancel-timeout=5s"}, "'--cancel-timeout' needs a number of seconds"},
      {{"run-all", "--cancel-timeout", "3601"}, "'--cancel-timeout' needs a number of seconds"},
      {{"id", "--wait-lock", "-1"},
       "option '--wait-lock' needs a number of seconds from 0 to 3600"},
      {{"id", "--wait-lock=3601"}, "'--wait-lock' needs a number of seconds from 0 to 3600"},
      {{"host-check", "--wait-lock", "5"}, "option '--wait-lock' does not apply to 'host-check'"},
      {{"run-all", "D", "x=1", "x=2"}, "run parameter 'x' is given twice"},
      {{"run-all", "test=T"}, "run parameter 'test' is set by qvsdiag itself"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    // The default place for the state is moved into the sandbox, so a state file written by
    // mistake would show up in the check of its files below.
    sandbox.environment["XDG_STATE_HOME"] = (sandbox.Root() / "state").string();
    const Outcome outcome = RunQvsdiag(sandbox, c.arguments);
    // One row has no arguments at all, so the first one may be read only after this test.
    const std::string label = c.arguments.empty() ? "(nothing)" : c.arguments[0] + " ...";
    EXPECT_EQ(outcome.exitStatus, 2) << label;
    EXPECT_EQ(outcome.out, "") << label;
    // One line on standard error, starting with the program's name, and nothing on standard
    // output: a script can log the message as it is and will not take it for a result.
    EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("qvsdiag: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("see qvsdiag --help"), std::string::npos) << outcome.err;
    EXPECT_TRUE(sandbox.Files().empty()) << label;
  }
}

TEST(CommandLine, OptionsMayFollowTheCommandAndTakeTheirValueAfterAnEqualsSign) {
  Sandbox sandbox;
  const std::string state = (sandbox.Root() / "given.bin").string();
  const Outcome outcome = RunQvsdiag(sandbox, {"send", "<getDiagVersion/>", "--state=" + state});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // The list must hold exactly the named file: the state went where the option said, and nothing
  // else was left behind in the sandbox.
  EXPECT_EQ(sandbox.Files(), std::vector<fs::path>{state});
}

// Output that never arrived is a failure, said on standard error.
TEST(CommandLine, AWriteErrorOnStandardOutputExitsOne) {
  Sandbox sandbox;
  for (const char* command : {"catalog", "--help"}) {
    // The shell is needed only for the redirection. The program's path is passed as $0, so it
    // needs no quoting inside the script, and exec replaces the shell, so the exit status is
    // qvsdiag's own. Writes to /dev/full fail with "No space left on device".
    Child child(sandbox,
                {"-c", std::string("exec \"$0\" --no-state ") + command + " > /dev/full",
                 kBin + "/qvsdiag"},
                false, "/bin/sh");
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.exitStatus, 1) << command << outcome.err;
    EXPECT_EQ(outcome.err, "qvsdiag: cannot write to standard output: No space left on device\n")
        << command;
  }
}

// The manual page's header carries the version --version prints.
TEST(CommandLine, ManualPageVersionMatchesTheProgramsVersion) {
  Sandbox sandbox;
  // A library that does not exist makes -V fall back to qvsdiag's own version, so the manual is
  // compared with that and not with what a component reports.
  const Outcome version = RunQvsdiag(sandbox, {"--library", kBin + "/no-such-library.so", "-V"});
  const std::string manual = ReadFile(fs::path(QVS_SOURCE_DIR) / "docs/qvsdiag.1");
  std::smatch header;
  ASSERT_TRUE(
      std::regex_search(manual, header, std::regex("\n?\\.TH QVSDIAG 1 \"[^\"]*\" \"([^\"]*)\"")))
      << manual.substr(0, 200);
  // The captured field is the fourth argument of .TH and holds the program's name as well as the
  // number, so with a newline added it must equal the printed line.
  EXPECT_EQ(header[1].str() + "\n", version.out);
  for (const char* section : {".SH FILES", ".SH ENVIRONMENT", ".SH EXIT STATUS"}) {
    EXPECT_TRUE(Contains(manual, section)) << section;
  }
}

TEST(CommandLine, VersionComesFromTheComponentElseFromQvsdiag) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  // The third row shows that the component's answer is preferred. The last one shows that an
  // unloadable library is no error here: the version is printed with exit status 0, whereas other
  // commands end with 3.
  const Case cases[] = {
      {{"--version"}, "qvsdiag 8.6.0.3755A\n"},
      {{"-V"}, "qvsdiag 8.6.0.3755A\n"},
      {{"--version", "--library", kBin + "/libqvsdiag_fake_component.so"}, "qvsdiag fake 1.0\n"},
      {{"--version", "--library", kBin + "/no-such-library.so"}, "qvsdiag 8.6.0.3755A\n"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    const Outcome outcome = RunQvsdiag(sandbox, c.arguments);
    EXPECT_EQ(outcome.exitStatus, 0) << c.arguments.size();
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_TRUE(sandbox.Files().empty()) << "--version must not write a state file";
  }
}

TEST(CommandLine, BrokenPlatformFileEndsCommandsWithTwoButNotHelpOrVersion) {
  const struct {
    std::vector<std::string> arguments;
    int exitStatus;
  } cases[] = {
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--no-state", "id"}, 2},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    const fs::path platform = sandbox.Root() / "broken.xml";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the program starts. Its content is cut off inside the first tag and does not
    // parse as XML.
    std::ofstream(platform) << "<platform";
    sandbox.environment["QVS_PLATFORM"] = platform.string();
    const Outcome outcome = RunQvsdiag(sandbox, c.arguments);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.arguments.front() << ": " << outcome.err;
  }
}

TEST(CommandLine, PipeNamedAsTheStateFileIsNeitherWaitedOnNorReplaced) {
  Sandbox sandbox;
  const fs::path pipe = sandbox.Root() / "pipe";
  // No process holds the other end of the pipe, so a plain open for reading would block and the
  // test would hang here instead of failing.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const Outcome outcome = RunQvsdiag(sandbox, {"--state", pipe.string(), "id"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // Saving by renaming a new file over the name would succeed and leave a regular file in its
  // place, so the type is checked as well as the exit status.
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(CommandLine, UnloadableComponentExitsThreeWithOneLineNamingIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string environmentLibrary;  // QVS_VELMO_LIBRARY, when not empty
    std::string reason;
  };
  const std::string missing = kBin + "/no-such-library.so";
  // The same missing library is named once by the option and once by the environment, and both
  // must give the same message. The last row uses a real shared library that is not a component,
  // which needs a message of its own.
  const Case cases[] = {
      {{"--library", missing, "id"}, "", "cannot load the component '" + missing + "'"},
      {{"catalog"}, missing, "cannot load the component '" + missing + "'"},
      {{"--library", kBin + "/libqvscommon.so", "id"},
       "",
       "'" + kBin + "/libqvscommon.so' is not a test component"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    // The variable is set only for rows that name a library, so the others run with the sandbox's
    // environment unchanged.
    if (!c.environmentLibrary.empty()) {
      sandbox.environment["QVS_VELMO_LIBRARY"] = c.environmentLibrary;
    }
    const Outcome outcome = RunQvsdiag(sandbox, c.arguments);
    EXPECT_EQ(outcome.exitStatus, 3) << c.reason;
    EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(CommandLine, LibraryOptionWinsOverTheEnvironment) {
  Sandbox sandbox;
  // The environment names a library that cannot be loaded, so the command can succeed only if the
  // option is the one used.
  sandbox.environment["QVS_VELMO_LIBRARY"] = kBin + "/no-such-library.so";
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--library", kBin + "/libvelmo.so", "send", "<getDiagVersion/>"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "<diagVersion>8.6.0.3755A</diagVersion>\n");
}

// The manual page must tell what --help tells: every command and option word of the help appears
// in the roff source (where a minus is written \-).
TEST(CommandLine, ManualPageNamesEveryCommandAndOptionOfTheHelp) {
  Sandbox sandbox;
  const Outcome help = RunQvsdiag(sandbox, {"--help"});
  ASSERT_EQ(help.exitStatus, 0);
  std::string manual = ReadFile(fs::path(QVS_SOURCE_DIR) / "docs/qvsdiag.1");
  ASSERT_FALSE(manual.empty()) << "docs/qvsdiag.1 is missing";
  // Turns each escaped minus into a plain one, so that "\-\-json" in the source can be found as
  // "--json". The loop ends because each replacement removes a backslash and adds none.
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.replace(at, 2, "-");
  std::vector<std::string> words;
  // The character in front must be a space or a comma, or the text must begin there, so the hyphen
  // inside a word such as "host-check" does not start an option. Only lower-case letters match: -q
  // is collected, while -V is covered by its long form alone.
  const std::regex option("(^|[ ,])(--?[a-z][a-z-]*)");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
    words.push_back((*it)[2]);
  }
  // Commands are the lower-case words that start a line after an indent of two spaces. The match
  // ends at the space after the word, so the line break in front of the next entry is still there
  // for the next match.
  const std::regex command("\n  ([a-z][a-z-]+) ");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), command), end; it != end; ++it) {
    words.push_back((*it)[1]);
  }
  // A change in the help's layout could leave the patterns matching nothing, and the loop below
  // would then pass without checking a word; the minimum prevents that.
  EXPECT_GE(words.size(), 25u) << help.out;
  for (const std::string& word : words) {
    // Neither neighbour of the word may be a lower-case letter or a hyphen, so "run" is not
    // satisfied by "run-all". Capitals are allowed, since a roff font change such as \fB may stand
    // directly before the word.
    EXPECT_TRUE(std::regex_search(manual, std::regex("(^|[^a-z-])" + word + "([^a-z-]|$)")))
        << "docs/qvsdiag.1 does not mention " << word;
  }
}

}  // namespace
}  // namespace qvsdiag_test
