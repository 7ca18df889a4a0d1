// The command line of qvsdiag: one command, its arguments and the options, in any order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qvsdiag {

enum class Command { kNone, kId, kCatalog, kRun, kSend, kHostCheck, kRunAll, kDiagnose, kHelp };

struct Options {
  Command command = Command::kNone;
  // run: DEVICE TEST; run-all: DEVICE ...; send: XML; diagnose: DEVICE
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> parameters;  // run: NAME=VALUE, in order
  bool help = false;
  bool version = false;
  bool xml = false;
  bool debug = false;
  bool verbose = false;
  bool quiet = false;  // results only: no progress, no log entries
  bool noState = false;
  std::optional<std::string> stateFile;
  std::optional<std::string> library;
  std::optional<std::string> localeDir;
  bool json = false;
  // run-all: which tests may run besides the ordinary ones, or only the quick ones.
  bool destructive = false;
  bool media = false;
  bool equipment = false;
  bool window = false;
  bool interactive = false;
  bool quick = false;
  bool unreachable = false;  // run-all: also the tests whose hardware cannot be reached
  std::optional<std::string> junitFile;
  std::optional<std::string> ocpFile;      // "-": standard output
  std::optional<std::string> metricsFile;  // Prometheus text for the textfile collector
  std::optional<std::string> platformFile;
  std::optional<std::string> cancelTimeout;
  std::optional<std::string> answer;  // run, run-all: the answer to every prompt
  int cancelTimeoutSeconds = 10;      // --cancel-timeout: how long a canceled run may still take
  std::optional<std::string> waitLock;
  int waitLockSeconds = 60;        // --wait-lock: how long to wait for another qvsdiag's state file
  std::vector<std::string> words;  // the whole command line after the program's name
  // run, run-all: per processor and burn-in (BurnIn.h)
  bool eachCpu = false;
  bool stopOnFailure = false;
  std::optional<std::string> repeat;
  std::optional<std::string> duration;
  std::optional<long> repeatCount;
  std::optional<long> durationSeconds;
};

// Bad usage; the message is one line without the program name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError. --help and --version need no command; with --help the command's arguments
// are not checked (`run --help` shows run's help).
Options ParseOptions(const std::vector<std::string>& words);

// The word that names the command on the command line ("run-all").
const char* CommandName(Command command);

// The command `help COMMAND` or `COMMAND --help` asks about; kNone for the global help.
Command HelpTopic(const Options& options);

// --ocp - : the OCP output takes standard output, in place of the readable results.
inline bool OcpOnStandardOutput(const Options& options) { return options.ocpFile == "-"; }

}  // namespace qvsdiag
