// Runs qvsdiag as a child process in a sandbox (a temporary folder that is its HOME, with a
// controlled environment) and captures its exit status, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvsdiag_test {

namespace fs = std::filesystem;

struct Outcome {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The test-only component, whose devices pass, fail, block, prompt and diagnose on purpose.
inline const std::string kDoubles = std::string(QVS_BIN_DIR) + "/libvelmo_doubles.so";

// `arguments` with the test-only component as the library.
inline std::vector<std::string> WithDoubles(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--library", kDoubles});
  return arguments;
}

// A shared platform fixture by file name, when it exists.
std::optional<std::string> PlatformFixture(const std::string& name);

class Sandbox {
 public:
  // HOME is <sandbox>/home; QVS_PLATFORM names the two-socket fixture when it exists.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& Root() const { return root_; }
  // Every regular file under the sandbox except qvsdiag's captured output.
  std::vector<fs::path> Files() const;

  std::map<std::string, std::string> environment;

 private:
  fs::path root_;
};

// One qvsdiag process, started in the sandbox; its output goes to files there, or its standard
// input and error to a pseudo-terminal when `terminalStderr` is set. `program` replaces the built
// qvsdiag.
class Child {
 public:
  Child(Sandbox& sandbox, const std::vector<std::string>& arguments, bool terminalStderr = false,
        const std::string& program = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int signal) const;
  // Types `text` on the pseudo-terminal, as a user at it would.
  void Type(const std::string& text) const;
  // Waits up to `seconds` for `text` to appear on its standard error.
  bool WaitForStderr(const std::string& text, int seconds) const;
  // Waits for the end (killing it after a minute, which fails the test).
  Outcome Wait();

 private:
  std::string TerminalOutput() const;

  fs::path out_;
  fs::path err_;
  int terminal_ = -1;  // the pseudo-terminal's controlling side
  pid_t pid_ = -1;
};

Outcome RunQvsdiag(Sandbox& sandbox, const std::vector<std::string>& arguments);

// Whether a child can be given a pseudo-terminal here: a chroot may have no /dev/pts.
bool PseudoTerminalsAvailable();

#define SKIP_WITHOUT_PSEUDO_TERMINALS()          \
  if (!qvsdiag_test::PseudoTerminalsAvailable()) \
  GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)"

std::string ReadFile(const fs::path& path);

}  // namespace qvsdiag_test
