#include "Options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "BurnIn.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

struct FlagOption {
  const char* name;
  bool Options::*field;
};

struct ValueOption {
  const char* name;
  std::optional<std::string> Options::*field;
};

const FlagOption kFlags[] = {
    {"--help", &Options::help},
    {"--version", &Options::version},
    {"--xml", &Options::xml},
    {"--debug", &Options::debug},
    {"--verbose", &Options::verbose},
    {"--no-state", &Options::noState},
    {"--json", &Options::json},
    {"--destructive", &Options::destructive},
    {"--media", &Options::media},
    {"--equipment", &Options::equipment},
    {"--window", &Options::window},
    {"--interactive", &Options::interactive},
    {"--quick", &Options::quick},
    {"--each-cpu", &Options::eachCpu},
    {"--stop-on-failure", &Options::stopOnFailure},
};

const ValueOption kValues[] = {
    {"--state", &Options::stateFile},       {"--library", &Options::library},
    {"--locale-dir", &Options::localeDir},  {"--junit", &Options::junitFile},
    {"--platform", &Options::platformFile}, {"--cancel-timeout", &Options::cancelTimeout},
    {"--answer", &Options::answer},         {"--repeat", &Options::repeat},
    {"--duration", &Options::duration},
};

// Options that mean something only to some commands; given to another, they are a usage error.
struct CommandOption {
  const char* name;
  bool (*given)(const Options&);
  std::vector<Command> commands;
};

const CommandOption kCommandOptions[] = {
    {"--json",
     [](const Options& o) { return o.json; },
     {Command::kId, Command::kCatalog, Command::kRun, Command::kRunAll}},
    {"--junit",
     [](const Options& o) { return o.junitFile.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--cancel-timeout",
     [](const Options& o) { return o.cancelTimeout.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--destructive", [](const Options& o) { return o.destructive; }, {Command::kRunAll}},
    {"--media", [](const Options& o) { return o.media; }, {Command::kRunAll}},
    {"--equipment", [](const Options& o) { return o.equipment; }, {Command::kRunAll}},
    {"--window", [](const Options& o) { return o.window; }, {Command::kRunAll}},
    {"--interactive", [](const Options& o) { return o.interactive; }, {Command::kRunAll}},
    {"--quick", [](const Options& o) { return o.quick; }, {Command::kRunAll}},
    {"--answer",
     [](const Options& o) { return o.answer.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--each-cpu", [](const Options& o) { return o.eachCpu; }, {Command::kRun, Command::kRunAll}},
    {"--repeat",
     [](const Options& o) { return o.repeat.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--duration",
     [](const Options& o) { return o.duration.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--stop-on-failure",
     [](const Options& o) { return o.stopOnFailure; },
     {Command::kRun, Command::kRunAll}},
};

constexpr int kMaxCancelTimeoutSeconds = 3600;

struct CommandWord {
  const char* word;
  Command command;
  std::size_t minArguments;
  std::size_t maxArguments;  // SIZE_MAX: no limit
  const char* synopsis;
};

const CommandWord kCommands[] = {
    {"id", Command::kId, 0, 0, "id"},
    {"catalog", Command::kCatalog, 0, 0, "catalog"},
    {"run", Command::kRun, 2, SIZE_MAX, "run DEVICE TEST [NAME=VALUE ...]"},
    {"send", Command::kSend, 1, 1, "send XML"},
    {"host-check", Command::kHostCheck, 0, 0, "host-check"},
    {"run-all", Command::kRunAll, 0, SIZE_MAX, "run-all [DEVICE ...] [NAME=VALUE ...]"},
    {"diagnose", Command::kDiagnose, 1, 1, "diagnose DEVICE"},
};

[[noreturn]] void Fail(const std::string& reason) { throw UsageError(reason); }

const CommandWord* FindCommand(const std::string& word) {
  for (const CommandWord& command : kCommands) {
    if (word == command.word) return &command;
  }
  return nullptr;
}

const CommandWord& CommandOf(Command command) {
  return *std::find_if(std::begin(kCommands), std::end(kCommands),
                       [&](const CommandWord& entry) { return entry.command == command; });
}

// Handles the option words[i] (advancing i past a separate value); false when it is none of ours.
bool TakeOption(const std::vector<std::string>& words, std::size_t& i, Options& options) {
  const std::string& word = words[i];
  const std::size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  for (const FlagOption& flag : kFlags) {
    if (name != flag.name) continue;
    if (equals != std::string::npos) Fail("option '" + name + "' takes no value");
    options.*flag.field = true;
    return true;
  }
  for (const ValueOption& value : kValues) {
    if (name != value.name) continue;
    std::string given;
    if (equals != std::string::npos) {
      given = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      given = words[++i];
    }
    // An empty path names nothing: "--state=" would otherwise run without state, unasked.
    if (given.empty()) Fail("option '" + name + "' needs a value");
    options.*value.field = given;
    return true;
  }
  if (word != "-h") return false;
  options.help = true;
  return true;
}

void AddRunParameter(const std::string& word, Options& options) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) Fail("run parameter '" + word + "' is not NAME=VALUE");
  const std::string name = word.substr(0, equals);
  if (!IsXmlName(name)) Fail("run parameter name '" + name + "' is not a valid name");
  if (IsRunCommandAttribute(name)) Fail("run parameter '" + name + "' is set by qvsdiag itself");
  for (const auto& earlier : options.parameters) {
    if (earlier.first == name) Fail("run parameter '" + name + "' is given twice");
  }
  options.parameters.emplace_back(name, word.substr(equals + 1));
}

void CheckArguments(const std::vector<std::string>& arguments, Options& options) {
  if (options.command == Command::kNone) {
    if (options.help || options.version) return;
    Fail("no command given");
  }
  const CommandWord& command = CommandOf(options.command);
  if (arguments.size() < command.minArguments || arguments.size() > command.maxArguments) {
    Fail(std::string("wrong arguments for '") + command.word + "' (usage: qvsdiag " +
         command.synopsis + ")");
  }
  if (options.command == Command::kRunAll) {
    // Device names hold no '=', so a word with one is a parameter for every test.
    for (const std::string& word : arguments) {
      if (word.find('=') == std::string::npos) {
        options.arguments.push_back(word);
      } else {
        AddRunParameter(word, options);
      }
    }
    return;
  }
  if (options.command != Command::kRun) {
    options.arguments = arguments;
    return;
  }
  options.arguments.assign(arguments.begin(), arguments.begin() + 2);
  for (std::size_t i = 2; i < arguments.size(); ++i) AddRunParameter(arguments[i], options);
}

void CheckCommandOptions(const Options& options) {
  if (options.command == Command::kNone) return;
  const char* word = CommandOf(options.command).word;
  for (const CommandOption& option : kCommandOptions) {
    if (!option.given(options)) continue;
    if (std::find(option.commands.begin(), option.commands.end(), options.command) ==
        option.commands.end()) {
      Fail(std::string("option '") + option.name + "' does not apply to '" + word + "'");
    }
  }
}

void CheckCancelTimeout(Options& options) {
  if (!options.cancelTimeout) return;
  const std::string& text = *options.cancelTimeout;
  const bool digits =
      !text.empty() && text.size() <= 4 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int seconds = digits ? std::stoi(text) : 0;
  if (seconds < 1 || seconds > kMaxCancelTimeoutSeconds) {
    Fail("option '--cancel-timeout' needs a number of seconds from 1 to " +
         std::to_string(kMaxCancelTimeoutSeconds));
  }
  options.cancelTimeoutSeconds = seconds;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& words) {
  Options options;
  std::vector<std::string> arguments;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      if (!TakeOption(words, i, options)) Fail("unknown option '" + word + "'");
    } else if (options.command == Command::kNone) {
      const CommandWord* command = FindCommand(word);
      if (!command) Fail("unknown command '" + word + "'");
      options.command = command->command;
    } else {
      arguments.push_back(word);
    }
  }
  if (options.noState && options.stateFile) Fail("--state and --no-state exclude each other");
  CheckArguments(arguments, options);
  CheckCommandOptions(options);
  CheckCancelTimeout(options);
  CheckBurnInOptions(options);
  return options;
}

std::string UsageText() {
  return R"(usage: qvsdiag [OPTION ...] COMMAND [ARGUMENT ...]

Loads the processor test component libvelmo.so and talks to it the way any diagnostics host does.

Commands:
  id                    identify this machine's processors: each device with its properties,
                        its tests and their parameters
  catalog               describe every test the component can offer, without touching a device
  run DEVICE TEST [NAME=VALUE ...]
                        run TEST on DEVICE, passing each NAME=VALUE to the test; shows progress
                        on a terminal; Ctrl-C, SIGTERM or SIGHUP cancels the run after the
                        current try (a second one quits at once, without saving the state)
  run-all [DEVICE ...] [NAME=VALUE ...]
                        run every test of each DEVICE (default: every device id finds) in the
                        device's order, each NAME=VALUE passed to every test; prints each
                        result as it ends and a summary table; destructive, interactive tests
                        and tests that need media, equipment or a window are skipped unless
                        the matching option allows them; Ctrl-C cancels the running test and
                        skips the rest
  diagnose DEVICE       run the device's diagnoses and print their findings (errors, warnings,
                        information, suggested actions, text files)
  send XML              send one command element exactly as given and print the raw reply
  host-check            check the host framework library on this machine: platform back end,
                        SMBIOS source, processors and interfaces (the component is not loaded)

Options:
  --xml                 print the raw XML reply instead of tables (host-check: the SMBIOS XML)
  --verbose             show the component's log entries and every progress update on stderr
  --debug               switch the component's trace output on (to stderr)
  --state FILE          read the component's state from FILE and save it there on exit
  --no-state            neither read nor save any state
  --library PATH        load the component from PATH
  --locale-dir DIR      take the message catalogs from DIR
  -h, --help            show this help and exit
  --version             print the component's version (or qvsdiag's own when the component
                        cannot be loaded) and exit
  --json                id, catalog, run, run-all: one JSON object per line on stdout
  --junit FILE          run, run-all: also write a JUnit XML report to FILE
  --destructive         run-all: also run destructive tests
  --media               run-all: also run tests that need media
  --equipment           run-all: also run tests that need equipment
  --window              run-all: also run tests that need a window
  --interactive         run-all: also run interactive tests
  --answer VALUE        run, run-all: answer every prompt of a test with VALUE (an option's
                        number for a choice); without it a prompt is asked on the terminal, and
                        where there is none the test is canceled
  --quick               run-all: run only the tests flagged quick
  --cancel-timeout SECONDS
                        run, run-all: how long a canceled test may take to end before
                        qvsdiag reports it and quits without saving the state (default 10)
  --each-cpu            run, run-all: run each test that pins its thread (instruction and
                        register, cache, speed, real-time clock, refresh timer) once on every
                        logical processor of its package, each a result of its own
  --repeat N            run, run-all: repeat the whole run N times (burn-in passes)
  --duration TIME       run, run-all: start passes until TIME has passed (90s, 30m, 8h); a
                        begun pass is finished; with --repeat, whichever ends first
  --stop-on-failure     with --repeat or --duration: stop at the first failed test
                        A burn-in shows each pass's progress on stderr, prints every result as
                        it ends (JSON: with its pass), saves the state after each pass and ends
                        with a summary per device, test and processor: runs, failures, failure
                        rate, the first failure and the error keys. Ctrl-C or SIGTERM ends the
                        pass at the current test and still writes the summary and reports.
  --platform FILE       use the scripted platform FILE instead of this machine's hardware
                        (the same as QVS_PLATFORM=FILE)

The component is taken from --library, else from $QVS_VELMO_LIBRARY, else libvelmo.so beside
qvsdiag or in <qvsdiag's folder>/../lib/velmo. The state file is
$XDG_STATE_HOME/qvsdiag/state.bin, else $HOME/.local/state/qvsdiag/state.bin. Message catalogs
come from --locale-dir, else from <qvsdiag's folder>/../locale, <qvsdiag's folder>/../share/locale
or <qvsdiag's folder>/locale, whichever exists first. QVS_PLATFORM names a scripted platform file
to use instead of this machine's hardware.

Exit status: 0 success or every test passed; 1 a test failed, was canceled or blocked (a test
that run-all skips does not count), or the component answered with an error; 2 bad usage; 3 the
component could not be loaded or misbehaved.
)";
}

}  // namespace qvsdiag
