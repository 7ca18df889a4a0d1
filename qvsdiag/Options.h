// The command line of qvsdiag: one command, its arguments and the options, in any order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qvsdiag {

enum class Command { kNone, kId, kCatalog, kRun, kSend, kHostCheck, kRunAll, kDiagnose };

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
  std::optional<std::string> junitFile;
  std::optional<std::string> platformFile;
  std::optional<std::string> cancelTimeout;
  std::optional<std::string> answer;  // run, run-all: the answer to every prompt
  int cancelTimeoutSeconds = 10;      // --cancel-timeout: how long a canceled run may still take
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

// Throws UsageError. --help and --version need no command.
Options ParseOptions(const std::vector<std::string>& words);

std::string UsageText();

}  // namespace qvsdiag
