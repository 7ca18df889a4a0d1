/*
 * Builds the usage texts from static tables and fits them to a line width. GlobalHelp and
 * CommandHelp read the same command and option tables, translate the descriptions as they go and
 * lay them out with Entry and Wrap, so documenting a new command or option takes one new row. The
 * caller passes the width, for which HelpWidth supplies a value suited to stdout. WriteForTerminal
 * applies the same wrapping to finished text, but only to lines too wide for the terminal.
 */
#include "Help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "Table.h"
#include "Text.h"

namespace qvsdiag {

namespace {

// Used when stdout is not a terminal or reports no size; the next two bound the width a terminal
// can set.
constexpr int kDefaultWidth = 80;
constexpr int kWidestHelp = 100;
constexpr int kNarrowestHelp = 40;
// The column where descriptions start. A name of at most 20 columns has its description beside it,
// with two blanks before the name and at least two after it.
constexpr std::size_t kOptionColumn = 24;

// By gettext custom N_ only marks a text for the message catalogs, and _ translates it when the
// help is built. The synopsis and the example carry no mark because they are shown as typed in
// every language.
struct CommandText {
  Command command;
  const char* synopsis;
  const char* summary;  // one line of the global help
  const char* details;
  const char* example;
};

// The order here is the order of the global help; TextOf searches by command and does not depend
// on it. The English text is what _ is given, so a reworded entry no longer matches its old
// translation. Where a literal is split, one side must keep the blank between the words.
const CommandText kCommandTexts[] = {
    {Command::kId, "id", N_("identify this machine's processors, their tests and parameters"),
     N_("Identifies this machine's processors and prints each device: its name, caption and "
        "description, its properties, its tests with their flags and parameters (name, type, "
        "range, "
        "default) and the device's errors."),
     "qvsdiag id"},
    {Command::kCatalog, "catalog",
     N_("describe every test the component offers, touching no device"),
     N_("Describes every test the component can offer, with its parameters, without touching a "
        "device."),
     "qvsdiag --no-state catalog"},
    {Command::kRun, "run DEVICE TEST [NAME=VALUE ...]", N_("run one test on one device"),
     N_("Runs TEST on DEVICE, each NAME=VALUE passed to the test (catalog lists the parameters). "
        "When "
        "the component does not know DEVICE (no state file yet) the machine is identified first. "
        "The device, the test and every parameter are checked before anything runs: a name the "
        "component does not have, or a value outside the parameter's range, is a usage error "
        "naming "
        "the closest names. Progress is shown on a terminal. Ctrl-C, SIGTERM or SIGHUP cancels the "
        "run after the current try; a second one quits at once, without saving the state. A failed "
        "test that could not reach its hardware ends with a hint saying what it needs."),
     "qvsdiag run PHYSICALCPU0 speedTest percentError=5"},
    {Command::kRunAll, "run-all [DEVICE ...] [NAME=VALUE ...]",
     N_("run every test of the devices and print a summary"),
     N_("Identifies the machine, then runs every test of each DEVICE (default: every device), in "
        "the device's test order, each NAME=VALUE passed to every test. Each result is printed as "
        "it "
        "ends and a summary table follows. Destructive and interactive tests and tests that need "
        "media, equipment or a window are skipped unless the matching option allows them, and so "
        "are tests whose hardware cannot be reached (the reason says what would help). Ctrl-C, "
        "SIGTERM or SIGHUP cancels the running test and skips the rest."),
     "qvsdiag --junit report.xml run-all --quick"},
    {Command::kDiagnose, "diagnose DEVICE", N_("run a device's diagnoses and print the findings"),
     N_("Runs the diagnoses of DEVICE and prints each finding: errors, warnings, information, "
        "suggested actions and text files. The machine is identified first when the component does "
        "not know DEVICE. The exit status is 0 when every diagnosis passed."),
     "qvsdiag diagnose PHYSICALCPU0"},
    {Command::kSend, "send XML", N_("send one command element and print the raw reply"),
     N_("Sends one command element exactly as given and prints the raw reply; the exit status is 1 "
        "when the reply is an error element."),
     "qvsdiag send '<getDiagVersion/>'"},
    {Command::kHostCheck, "host-check",
     N_("check the host library, the tests' hardware and the machine's identity"),
     N_("Checks the host framework library on this machine without loading the component: the "
        "platform back end, the SMBIOS source, the processors, the interfaces, the hardware each "
        "test needs (ready, unreachable with a remedy, or not checked) and a cross-check of CPUID, "
        "the operating system and the time-stamp counter against SMBIOS. The exit status is 1 when "
        "a cross-check disagrees or a check cannot be made."),
     "qvsdiag host-check --json"},
    {Command::kHelp, "help [COMMAND]", N_("show this help, or a command's own"),
     N_("Shows the global help, or the help of COMMAND (the same as qvsdiag COMMAND --help)."),
     "qvsdiag help run"},
};

struct OptionText {
  const char* synopsis;
  const char* description;
  std::vector<Command> commands;  // empty: every command
};

// These two stand before kOptionTexts because its rows copy them at start-up, and such objects in
// one source file are initialised in the order of their definitions.
const std::vector<Command> kRuns = {Command::kRun, Command::kRunAll};
const std::vector<Command> kRunAll = {Command::kRunAll};

// Printed in this order. Ranges and defaults in the descriptions, such as 1 to 3600, are only
// words that nothing here enforces, so they must be kept equal to the limits applied when the
// options are read. The command list of a row decides whose help shows it, not which commands
// accept it.
const OptionText kOptionTexts[] = {
    {"--xml", N_("print the raw XML reply instead of tables (host-check: the SMBIOS XML)"), {}},
    {"--verbose", N_("show the component's log entries and every progress update on stderr"), {}},
    {"--debug", N_("switch the component's trace output on (to stderr)"), {}},
    {"--state FILE", N_("read the component's state from FILE and save it there on exit"), {}},
    {"--no-state", N_("neither read nor save any state"), {}},
    {"--library PATH", N_("load the component from PATH"), {}},
    {"--locale-dir DIR", N_("take the message catalogs from DIR"), {}},
    {"--platform FILE",
     N_("use the scripted platform FILE instead of this machine's hardware (the same as "
        "QVS_PLATFORM=FILE)"),
     {}},
    {"-q, --quiet", N_("results only: no progress and no log entries"), {}},
    {"-h, --help", N_("show the help and exit"), {}},
    {"-V, --version",
     N_("print the component's version (or qvsdiag's own when the component cannot be loaded) and "
        "exit"),
     {}},
    {"--json",
     N_("id, catalog, run, run-all, diagnose, host-check: one JSON object per line on stdout, a "
        "run record (machine, versions, packages) first and a summary record last; "
        "docs/qvsdiag.schema.json describes every record"),
     {Command::kId, Command::kCatalog, Command::kRun, Command::kRunAll, Command::kDiagnose,
      Command::kHostCheck}},
    {"--junit FILE",
     N_("run, run-all: also write a JUnit XML report to FILE (one testsuite per device, with the "
        "machine's properties)"),
     kRuns},
    {"--ocp FILE",
     N_("run, run-all: also write the OCP Test and Validation output (schema 2.0, JSON lines) to "
        "FILE; - writes it to stdout in place of the results (not with --json)"),
     kRuns},
    {"--metrics FILE",
     N_("run, run-all: also write Prometheus metrics to FILE for a node exporter's textfile "
        "collector (results, durations, last run, versions, packages); the file is replaced "
        "atomically"),
     kRuns},
    {"--wait-lock SECONDS",
     N_("how long to wait, 0 to 3600, while another qvsdiag uses the same state file (default "
        "60); then exit with status 2"),
     {Command::kId, Command::kCatalog, Command::kRun, Command::kSend, Command::kRunAll,
      Command::kDiagnose}},
    {"--answer VALUE",
     N_("run, run-all: answer every prompt of a test with VALUE (an option's number for a choice); "
        "without it a prompt is asked on the terminal, and where there is none the test is "
        "canceled"),
     kRuns},
    {"--cancel-timeout SECONDS",
     N_("run, run-all: how long a canceled test may take to end before qvsdiag reports it and "
        "quits "
        "without saving the state (1 to 3600, default 10)"),
     kRuns},
    {"--each-cpu",
     N_("run, run-all: run each test that pins its thread (instruction and register, cache, "
        "speed, real-time clock, refresh timer) once on every logical processor of its package, "
        "each a result of its own"),
     kRuns},
    {"--repeat N", N_("run, run-all: repeat the whole run N times (burn-in passes, 1 to 1000000)"),
     kRuns},
    {"--duration TIME",
     N_("run, run-all: start passes until TIME has passed (90s, 30m, 8h); a begun pass is "
        "finished; with --repeat, whichever ends first"),
     kRuns},
    {"--stop-on-failure",
     N_("run, run-all, with --repeat or --duration: stop at the first failed test"), kRuns},
    {"--destructive", N_("run-all: also run destructive tests"), kRunAll},
    {"--media", N_("run-all: also run tests that need media"), kRunAll},
    {"--equipment", N_("run-all: also run tests that need equipment"), kRunAll},
    {"--window", N_("run-all: also run tests that need a window"), kRunAll},
    {"--interactive", N_("run-all: also run interactive tests"), kRunAll},
    {"--quick", N_("run-all: run only the tests flagged quick"), kRunAll},
    {"--unreachable", N_("run-all: also run the tests whose hardware cannot be reached"), kRunAll},
};

// States the search order as prose, so a change to that order has to be repeated here.
const char* const kEnvironment = N_(
    "The component is taken from --library, else from $QVS_VELMO_LIBRARY, else libvelmo.so beside "
    "qvsdiag or in <qvsdiag's folder>/../lib/velmo. The state file is "
    "$XDG_STATE_HOME/qvsdiag/state.bin, else $HOME/.local/state/qvsdiag/state.bin. Message "
    "catalogs come from --locale-dir, else from <qvsdiag's folder>/../locale, "
    "<qvsdiag's folder>/../share/locale or <qvsdiag's folder>/locale, whichever exists first. "
    "QVS_PLATFORM names a scripted platform file to use instead of this machine's hardware.");

const char* const kReports =
    N_("Every report states when it ran (RFC 3339, UTC), on which machine (hostname, machine id, "
       "kernel, hypervisor), with which versions and on which processor packages (identity, "
       "microcode, socket, serial number, asset tag); a value that cannot be read is left out.");

// Shared by the global help and the help of run and run-all, the commands for which --repeat and
// --duration are listed.
const char* const kBurnIn =
    N_("A burn-in (--repeat, --duration) shows each pass's progress on stderr, prints every result "
       "as it ends (JSON: with its pass), saves the state after each pass and ends with a summary "
       "per device, test and processor: runs, failures, failure rate, the first failure and the "
       "error keys. Ctrl-C or SIGTERM ends the pass at the current test and still writes the "
       "summary and every report. Each failure names its device, package, processor, pass and "
       "time since the start.");

// Repeats the numbers of ExitStatus.h in words, so a new or changed status needs both places.
const char* const kExitStatus = N_(
    "Exit status: 0 success or every test passed; 1 a test failed, was canceled or blocked (a "
    "test that run-all skips does not count), a report file could not be written, the component "
    "answered with an error, or host-check found a disagreement or could not make a check; 2 bad "
    "usage, a device, test or parameter the component does not have, or the state file stayed in "
    "use by another qvsdiag; 3 the component could not be loaded or misbehaved.");

// The search result is dereferenced without a test, so the command must have a row in
// kCommandTexts; Command::kNone has none. The reference points into a static table and stays
// valid.
const CommandText& TextOf(Command command) {
  return *std::find_if(std::begin(kCommandTexts), std::end(kCommandTexts),
                       [&](const CommandText& text) { return text.command == command; });
}

// "  NAME  TEXT" with TEXT wrapped beside NAME, or below it when NAME is too wide.
std::string Entry(const std::string& name, const std::string& text, int width) {
  const std::string indent(kOptionColumn, ' ');
  std::string first = "  " + name;
  // With "--wait-lock SECONDS" the line is 21 columns wide, 23 with the two blanks, so the
  // description follows beside it. "--cancel-timeout SECONDS" comes to 28 and gets a line to
  // itself.
  if (DisplayWidth(first) + 2 > kOptionColumn)
    return first + "\n" + Wrap(text, width, indent, indent);
  first.append(kOptionColumn - DisplayWidth(first), ' ');
  // The padded name serves as the first indent, so Wrap counts it toward the width and lines up
  // the following lines under the description.
  return Wrap(text, width, first, indent);
}

// Command::kNone lists every option. Otherwise a row stays when its list is empty or names the
// command: send gets --wait-lock but not --json, and help gets just the rows with an empty list.
std::string OptionList(Command command, int width) {
  std::string text;
  for (const OptionText& option : kOptionTexts) {
    if (command != Command::kNone && !option.commands.empty() &&
        std::find(option.commands.begin(), option.commands.end(), command) ==
            option.commands.end()) {
      continue;
    }
    text += Entry(option.synopsis, _(option.description), width);
  }
  return text;
}

}  // namespace

int HelpWidth() {
  winsize size{};
  // A terminal 200 columns wide gives 100 and one of 30 gives 40. Some terminals report 0 columns,
  // which must not reach the clamp as a real width and so gives the default.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return std::clamp<int>(size.ws_col, kNarrowestHelp, kWidestHelp);
  }
  return kDefaultWidth;
}

// Fills each line greedily. At width 10, "one two three" breaks after "two", since 7 + 1 + 5 is
// 13; a line of exactly width columns is allowed. The width must not be negative, as it is
// converted to an unsigned type for the comparison. The result ends with a newline, and an empty
// text gives firstIndent alone on its line.
std::string Wrap(const std::string& text, int width, const std::string& firstIndent,
                 const std::string& indent) {
  std::istringstream words(text);
  std::string out;
  std::string line = firstIndent;
  bool lineHasWord = false;
  // Extraction splits at any whitespace, so runs of blanks and line breaks inside the text become
  // single blanks.
  for (std::string word; words >> word;) {
    // Testing lineHasWord lets a word wider than the line stand there and overflow; without it
    // such a word would first push out a line holding only the indent.
    if (lineHasWord &&
        DisplayWidth(line) + 1 + DisplayWidth(word) > static_cast<std::size_t>(width)) {
      out += line + "\n";
      line = indent;
      lineHasWord = false;
    }
    line += (lineHasWord ? " " : "") + word;
    lineHasWord = true;
  }
  return out + line + "\n";
}

// Without a terminal width the text goes out unchanged. Otherwise it is handled line by line, and
// the last line gets a newline even if the text had none.
void WriteForTerminal(std::ostream& out, const std::string& text) {
  const auto width = TerminalWidth();
  if (!width) {
    out << text;
    return;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A line that fits is copied as it is, which keeps its column alignment; Wrap would squeeze
    // the blanks.
    if (DisplayWidth(line) <= *width) {
      out << line << '\n';
      continue;
    }
    // The leading blanks are passed as the indent because Wrap drops them from the text, and
    // continuation lines go two deeper: 4 blanks give 6. A line of blanks alone has no first
    // non-blank character, so its indent is 0.
    const std::string indent(
        line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '), ' ');
    out << Wrap(line, static_cast<int>(*width), indent, indent + "  ");
  }
}

std::string GlobalHelp(int width) {
  std::string text =
      "usage: qvsdiag [OPTION ...] COMMAND [ARGUMENT ...]\n"
      "       qvsdiag help COMMAND   " +
      std::string(_("(or COMMAND --help): the command's own help")) + "\n\n";
  text += Wrap(_("Loads the processor test component libvelmo.so and talks to it the way any "
                 "diagnostics host does."),
               width, "", "");
  text += std::string("\n") + _("Commands:") + "\n";
  for (const CommandText& command : kCommandTexts) {
    // The bare word goes into the column, not the synopsis: "run DEVICE TEST [NAME=VALUE ...]" is
    // too wide and would put its summary on the line below.
    const std::string word = CommandName(command.command);
    text += Entry(word, _(command.summary), width);
  }
  text +=
      "\n" + Wrap(_("run and diagnose identify the machine first when the component does not "
                    "know the device. Devices, tests and NAME=VALUE parameters are checked against "
                    "the catalogue before anything runs (exit status 2, naming the closest "
                    "names). run-all skips the tests whose hardware cannot be reached, with the "
                    "reason and what would help."),
                  width, "", "");
  text += std::string("\n") + _("Options (before or after the command; -- ends them):") + "\n" +
          OptionList(Command::kNone, width);
  // Wrap already ends each paragraph with a newline, so the one added in front makes a blank line
  // between them.
  for (const char* paragraph : {kEnvironment, kReports, kBurnIn, kExitStatus}) {
    text += "\n" + Wrap(_(paragraph), width, "", "");
  }
  return text;
}

// The command needs a row in kCommandTexts. The general paragraphs on the environment and exit
// status are not printed here, so what a command's user must know of them belongs in its details,
// as send and diagnose do for their exit status.
std::string CommandHelp(Command command, int width) {
  const CommandText& help = TextOf(command);
  std::string text = std::string("usage: qvsdiag [OPTION ...] ") + help.synopsis + "\n\n";
  text += Wrap(_(help.details), width, "", "");
  text += std::string("\n") + _("Options:") + "\n" + OptionList(command, width);
  if (command == Command::kRun || command == Command::kRunAll) {
    text += "\n" + Wrap(_(kBurnIn), width, "", "");
  }
  text += std::string("\n") + _("Example:") + "\n  " + help.example + "\n";
  return text;
}

}  // namespace qvsdiag
