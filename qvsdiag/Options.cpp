#include "Options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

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
    {"--help", &Options::help},       {"--version", &Options::version},
    {"--xml", &Options::xml},         {"--debug", &Options::debug},
    {"--verbose", &Options::verbose}, {"--no-state", &Options::noState},
};

const ValueOption kValues[] = {
    {"--state", &Options::stateFile},
    {"--library", &Options::library},
    {"--locale-dir", &Options::localeDir},
};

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
  if (options.command != Command::kRun) {
    options.arguments = arguments;
    return;
  }
  options.arguments.assign(arguments.begin(), arguments.begin() + 2);
  for (std::size_t i = 2; i < arguments.size(); ++i) AddRunParameter(arguments[i], options);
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
                        on a terminal; Ctrl-C cancels the run after the current try (a second
                        Ctrl-C quits at once, without saving the state)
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

The component is taken from --library, else from $QVS_VELMO_LIBRARY, else libvelmo.so beside
qvsdiag. The state file is $XDG_STATE_HOME/qvsdiag/state.bin, else
$HOME/.local/state/qvsdiag/state.bin. Message catalogs come from --locale-dir, else from
<qvsdiag's folder>/../locale or <qvsdiag's folder>/locale, whichever exists first. QVS_PLATFORM
names a scripted platform file to use instead of this machine's hardware.

Exit status: 0 success or test passed; 1 test failed, canceled or blocked, or the component
answered with an error; 2 bad usage; 3 the component could not be loaded or misbehaved.
)";
}

}  // namespace qvsdiag
