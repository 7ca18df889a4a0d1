/*
 * Turns the command line's words into an Options value. ParseOptions walks the words once:
 * TakeOption looks options up in the tables and stores them through member pointers, the first
 * other word selects the command, and the remaining words are collected as arguments. Options may
 * come before or after the command, so the checks that depend on the command wait until the walk
 * is over. The same tables supply usage texts and "did you mean" suggestions. Bad usage found here
 * goes through Fail, which throws UsageError at the first problem.
 */
#include "Options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "BurnIn.h"
#include "Request.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

// The member pointer lets one loop in TakeOption set whichever switch was named, so a new switch
// needs only a field in Options and a row in kFlags.
struct FlagOption {
  const char* name;
  bool Options::*field;
};

// As FlagOption, for options that carry a value. The optional keeps "not given" apart from any
// text that was given.
struct ValueOption {
  const char* name;
  std::optional<std::string> Options::*field;
};

// Names are compared whole, so abbreviations such as "--verb" are not accepted and the order of
// the rows does not matter.
const FlagOption kFlags[] = {
    {"--help", &Options::help},
    {"--version", &Options::version},
    {"--xml", &Options::xml},
    {"--debug", &Options::debug},
    {"--verbose", &Options::verbose},
    {"--quiet", &Options::quiet},
    {"--no-state", &Options::noState},
    {"--json", &Options::json},
    {"--destructive", &Options::destructive},
    {"--media", &Options::media},
    {"--equipment", &Options::equipment},
    {"--window", &Options::window},
    {"--interactive", &Options::interactive},
    {"--quick", &Options::quick},
    {"--unreachable", &Options::unreachable},
    {"--each-cpu", &Options::eachCpu},
    {"--stop-on-failure", &Options::stopOnFailure},
};

// Values are stored as text here, and an option given twice keeps the later value. The two
// timeouts become numbers in ParseOptions, once all words have been read.
const ValueOption kValues[] = {
    {"--state", &Options::stateFile},       {"--library", &Options::library},
    {"--locale-dir", &Options::localeDir},  {"--junit", &Options::junitFile},
    {"--platform", &Options::platformFile}, {"--cancel-timeout", &Options::cancelTimeout},
    {"--answer", &Options::answer},         {"--wait-lock", &Options::waitLock},
    {"--ocp", &Options::ocpFile},           {"--metrics", &Options::metricsFile},
    {"--repeat", &Options::repeat},         {"--duration", &Options::duration},
};

// Options that mean something only to some commands; given to another, they are a usage error.
struct CommandOption {
  // Used only in the error message; `given` decides whether the option is present, so the two must
  // speak of the same option.
  const char* name;
  // A function rather than a member pointer, because the fields behind these options have two
  // types, bool and optional text.
  bool (*given)(const Options&);
  std::vector<Command> commands;
};

// An option without a row here, such as --state or --quiet, is accepted with every command. With a
// row it is accepted only by the commands listed: "catalog --junit out.xml" fails, "run-all
// --junit out.xml" passes this check.
const CommandOption kCommandOptions[] = {
    {"--json",
     [](const Options& o) { return o.json; },
     {Command::kId, Command::kCatalog, Command::kRun, Command::kRunAll, Command::kDiagnose,
      Command::kHostCheck}},
    {"--junit",
     [](const Options& o) { return o.junitFile.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--ocp",
     [](const Options& o) { return o.ocpFile.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--metrics",
     [](const Options& o) { return o.metricsFile.has_value(); },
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
    {"--unreachable", [](const Options& o) { return o.unreachable; }, {Command::kRunAll}},
    {"--answer",
     [](const Options& o) { return o.answer.has_value(); },
     {Command::kRun, Command::kRunAll}},
    {"--wait-lock",
     [](const Options& o) { return o.waitLock.has_value(); },
     {Command::kId, Command::kCatalog, Command::kRun, Command::kSend, Command::kRunAll,
      Command::kDiagnose}},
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

// Seconds accepts at most four characters, so a limit above 9999 would need that length check
// changed too.
constexpr int kMaxSeconds = 3600;

// The argument limits count the words after the command word, options excluded, and NAME=VALUE
// words are among them.
struct CommandWord {
  const char* word;
  Command command;
  std::size_t minArguments;
  std::size_t maxArguments;  // SIZE_MAX: no limit
  const char* synopsis;
};

// Each Command except kNone needs a row here, because CommandOf dereferences its search result
// without testing for the end of the table.
const CommandWord kCommands[] = {
    {"id", Command::kId, 0, 0, "id"},
    {"catalog", Command::kCatalog, 0, 0, "catalog"},
    {"run", Command::kRun, 2, SIZE_MAX, "run DEVICE TEST [NAME=VALUE ...]"},
    {"send", Command::kSend, 1, 1, "send XML"},
    {"host-check", Command::kHostCheck, 0, 0, "host-check"},
    {"run-all", Command::kRunAll, 0, SIZE_MAX, "run-all [DEVICE ...] [NAME=VALUE ...]"},
    {"diagnose", Command::kDiagnose, 1, 1, "diagnose DEVICE"},
    {"help", Command::kHelp, 0, 1, "help [COMMAND]"},
};

// The short options and the long ones they stand for.
const std::pair<const char*, const char*> kShortOptions[] = {
    {"-h", "--help"}, {"-V", "--version"}, {"-q", "--quiet"}};

// Only long names are offered as suggestions; the short forms in kShortOptions are left out.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const FlagOption& flag : kFlags) names.push_back(flag.name);
  for (const ValueOption& value : kValues) names.push_back(value.name);
  return names;
}

std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const CommandWord& command : kCommands) words.push_back(command.word);
  return words;
}

// " (did you mean --verbose?)" when a name is close.
std::string Closest(const std::string& given, const std::vector<std::string>& names) {
  const std::string closest = ClosestName(given, names);
  return closest.empty() ? "" : " (did you mean " + closest + "?)";
}

[[noreturn]] void Fail(const std::string& reason) { throw UsageError(reason); }

// Returns a pointer into the static table, which stays valid, or null for an unknown word.
const CommandWord* FindCommand(const std::string& word) {
  for (const CommandWord& command : kCommands) {
    if (word == command.word) return &command;
  }
  return nullptr;
}

// Precondition: `command` is not kNone, which has no row. The callers in this namespace return
// early for kNone before they get here.
const CommandWord& CommandOf(Command command) {
  return *std::find_if(std::begin(kCommands), std::end(kCommands),
                       [&](const CommandWord& entry) { return entry.command == command; });
}

// Handles the option words[i] (advancing i past a separate value); false when it is none of ours.
bool TakeOption(const std::vector<std::string>& words, std::size_t& i, Options& options) {
  // A copy, so that replacing a short form by its long name leaves the caller's words as typed.
  // Short forms must match the whole word: "-q" becomes "--quiet", while "-qV" stays as it is and
  // ends up unknown.
  std::string word = words[i];
  for (const auto& [shortName, longName] : kShortOptions) {
    if (word == shortName) word = longName;
  }
  // Split at the first '=', so "--answer=a=b" gives the name "--answer" and the value "a=b".
  // Without '=', `equals` is npos and substr yields the whole word.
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
      // The next word is taken as the value even if it begins with '-', which is what makes "--ocp
      // -" work. Advancing `i` keeps the caller's loop from reading the value again as an option
      // or argument.
      given = words[++i];
    }
    // An empty path names nothing: "--state=" would otherwise run without state, unasked.
    if (given.empty()) Fail("option '" + name + "' needs a value");
    options.*value.field = given;
    return true;
  }
  // Reaching this point leaves `i` and `options` unchanged, so the caller can still report the
  // word as unknown.
  return false;
}

// Splits at the first '=': "A=b=c" is stored as name "A" with value "b=c", and "A=" has an empty
// value. The checks run before anything is stored, and duplicates are refused rather than
// overwritten.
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

// Checks the collected words against the command's row and sorts them into options.arguments and
// options.parameters. It needs the final command and the final help and version flags, so it runs
// after the walk over the words.
void CheckArguments(const std::vector<std::string>& arguments, Options& options) {
  if (options.command == Command::kNone) {
    if (options.help || options.version) return;
    Fail("no command given");
  }
  const CommandWord& command = CommandOf(options.command);
  // A command's help needs none of its arguments.
  if (options.help && options.command != Command::kHelp) return;
  // For example "run cpu0" has one argument where run needs at least two, so it fails with run's
  // synopsis.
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
    // With no device named, options.arguments stays empty here, and that is accepted since run-all
    // has a minimum of 0.
    return;
  }
  // HelpTopic dereferences FindCommand for this word without a null test, so an unknown topic must
  // be refused here.
  if (options.command == Command::kHelp && !arguments.empty() && !FindCommand(arguments[0])) {
    Fail("no command '" + arguments[0] + "'" + Closest(arguments[0], CommandWords()));
  }
  if (options.command != Command::kRun) {
    options.arguments = arguments;
    return;
  }
  // The minimum of 2 in run's row, checked above, guarantees that begin() + 2 lies within the
  // vector.
  options.arguments.assign(arguments.begin(), arguments.begin() + 2);
  for (std::size_t i = 2; i < arguments.size(); ++i) AddRunParameter(arguments[i], options);
}

// Refuses options that the chosen command would not use. With --help the command's options are not
// held against it, just as its arguments are not.
void CheckCommandOptions(const Options& options) {
  if (options.command == Command::kNone || options.help) return;
  const char* word = CommandOf(options.command).word;
  for (const CommandOption& option : kCommandOptions) {
    if (!option.given(options)) continue;
    if (std::find(option.commands.begin(), option.commands.end(), options.command) ==
        option.commands.end()) {
      Fail(std::string("option '") + option.name + "' does not apply to '" + word + "'");
    }
  }
}

// The whole seconds an option gives, from `min` to kMaxSeconds.
int Seconds(const std::optional<std::string>& given, const char* name, int min, int fallback) {
  if (!given) return fallback;
  const std::string& text = *given;
  // Four digits at most keep std::stoi from overflowing. Any other text becomes -1, which is below
  // both minimums used, 0 and 1, so it fails the same range check: "0060" gives 60, "3601" and
  // "5s" are refused.
  const bool digits =
      !text.empty() && text.size() <= 4 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int seconds = digits ? std::stoi(text) : -1;
  if (seconds < min || seconds > kMaxSeconds) {
    Fail(std::string("option '") + name + "' needs a number of seconds from " +
         std::to_string(min) + " to " + std::to_string(kMaxSeconds));
  }
  return seconds;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& words) {
  Options options;
  std::vector<std::string> arguments;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!optionsEnded && word == "--") {
      // Only the first "--" is dropped. Later words, even those starting with '-' or a second
      // "--", are read as the command or its arguments.
      optionsEnded = true;
    } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      // A lone "-" has size 1 and never gets here; it counts as a plain word. TakeOption may move
      // `i` on to a value, but `word` still refers to the option itself.
      if (!TakeOption(words, i, options)) {
        // The suggestion compares names only: for "--jsn=1" it looks up "--jsn", while the message
        // shows the word as typed.
        const std::string name = word.substr(0, word.find('='));
        Fail("unknown option '" + word + "'" + Closest(name, OptionNames()));
      }
    } else if (options.command == Command::kNone) {
      // The first plain word must be a command; the ones after it are arguments, whatever they
      // say.
      const CommandWord* command = FindCommand(word);
      if (!command) Fail("unknown command '" + word + "'" + Closest(word, CommandWords()));
      options.command = command->command;
    } else {
      arguments.push_back(word);
    }
  }
  if (options.noState && options.stateFile) Fail("--state and --no-state exclude each other");
  // An unset optional compares unequal to "-", so this holds only when --ocp was given with
  // exactly that value.
  if (options.json && options.ocpFile == "-") {
    Fail("--json and --ocp - both write to standard output");
  }
  options.words = words;
  if (options.quiet && options.verbose) Fail("--quiet and --verbose exclude each other");
  CheckArguments(arguments, options);
  CheckCommandOptions(options);
  // The default set in Options is passed in as the fallback, so leaving the option out keeps it.
  options.cancelTimeoutSeconds =
      Seconds(options.cancelTimeout, "--cancel-timeout", 1, options.cancelTimeoutSeconds);
  // The minimum is 0 here, so "--wait-lock 0" is valid while "--cancel-timeout 0" is not.
  options.waitLockSeconds = Seconds(options.waitLock, "--wait-lock", 0, options.waitLockSeconds);
  CheckBurnInOptions(options);
  return options;
}

// `command` must not be kNone, as for CommandOf.
const char* CommandName(Command command) { return CommandOf(command).word; }

// Expects options that came from ParseOptions, whose argument check has already refused unknown
// help topics.
Command HelpTopic(const Options& options) {
  if (options.command != Command::kHelp) return options.command;
  return options.arguments.empty() ? Command::kNone : FindCommand(options.arguments[0])->command;
}

}  // namespace qvsdiag
