/*
 * Starts a program with posix_spawn in a temporary folder and gathers its exit status and output
 * into an Outcome. Child takes its environment from the Sandbox and sends captures to files in
 * that folder, so the Sandbox has to outlive the Child's Wait. The process id is the state that
 * matters: it is positive while there is a process to reap, and -1 once Wait has reaped it or when
 * the spawn failed.
 */
#include "Program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvsdiag_test {

namespace {

// The Child constructor names its captures with this and Sandbox::Files leaves out names that
// begin with it, so both must use the same prefix.
constexpr const char* kCapturePrefix = "captured-";

// The result points into `texts`, which must stay alive and unchanged until the spawn; the null at
// the end terminates the array, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// The controlling side of a new pseudo-terminal, ready for its other side to be opened; -1 when
// none can be had.
int OpenPseudoTerminal() {
  // O_NOCTTY keeps this from becoming the test process's own controlling terminal, and O_CLOEXEC
  // keeps the descriptor out of the spawned child.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return -1;
  if (grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
    close(terminal);
    return -1;
  }
  return terminal;
}

}  // namespace

std::optional<std::string> PlatformFixture(const std::string& name) {
  const fs::path path = fs::path(QVS_FIXTURES_DIR) / "platforms" / name;
  if (!fs::exists(path)) return std::nullopt;
  return path.string();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "qvsdiag-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real folder name afterwards.
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot create a temporary folder");
  root_ = pattern;
  fs::create_directory(root_ / "home");
  environment["HOME"] = (root_ / "home").string();
  if (const auto platform = PlatformFixture("two-sockets.xml")) {
    environment["QVS_PLATFORM"] = *platform;
  }
}

Sandbox::~Sandbox() {
  // The overload taking an error code does not throw on a failed removal, which would end the
  // process from a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<fs::path> Sandbox::Files() const {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // Searching backwards from position 0 can match only at the start: "captured-1.out" is left
    // out, "my-captured-1.out" is kept.
    if (entry.is_regular_file() && entry.path().filename().string().rfind(kCapturePrefix, 0) != 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

Child::Child(Sandbox& sandbox, const std::vector<std::string>& arguments, bool terminalStderr,
             const std::string& program) {
  // Shared by all children of the test process, so two in one sandbox write captured-1.out and
  // captured-2.out instead of overwriting each other.
  static int counter = 0;
  const std::string id = std::to_string(++counter);
  out_ = sandbox.Root() / (kCapturePrefix + id + ".out");
  err_ = sandbox.Root() / (kCapturePrefix + id + ".err");
  if (terminalStderr) {
    terminal_ = OpenPseudoTerminal();
    if (terminal_ < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    err_ = ptsname(terminal_);
  }
  std::vector<std::string> argv = {program.empty() ? std::string(QVS_BIN_DIR) + "/qvsdiag"
                                                   : program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp;
  // The child gets just these variables; nothing is inherited from the test process.
  for (const auto& [name, value] : sandbox.environment) envp.push_back(name + "=" + value);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the sandbox, so that anything written to a relative path shows up in Sandbox::Files.
  posix_spawn_file_actions_addchdir_np(&actions, sandbox.Root().c_str());
  if (terminalStderr) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, err_.c_str(), O_RDWR, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A test run started in the background inherits an ignored SIGINT; qvsdiag would keep it so.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag the signal set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);
  const int failed = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, argvPointers.data(),
                                 envpPointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and may leave the id unspecified; -1 lets Wait report the
  // failure and the destructor skip it.
  if (failed) pid_ = -1;
}

Child::~Child() {
  // The check matters because kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) close(terminal_);
}

// What the child wrote to the terminal; it stays readable after the child has closed its side.
std::string Child::TerminalOutput() const {
  // Non-blocking, so the loop ends once nothing is left to read, even if another process still
  // holds the other side open.
  fcntl(terminal_, F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

void Child::Signal(int signal) const { kill(pid_, signal); }

void Child::Type(const std::string& text) const {
  if (write(terminal_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "cannot type on the pseudo-terminal";
  }
}

bool Child::WaitForStderr(const std::string& text, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again each time, so a text that arrives in two writes is still found.
    if (ReadFile(err_).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Outcome Child::Wait() {
  Outcome outcome;
  if (pid_ <= 0) {
    ADD_FAILURE() << "qvsdiag could not be started";
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "qvsdiag did not end within a minute";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Once reaped, the id may be given to another process, so the destructor must no longer signal
  // it.
  pid_ = -1;
  // A child killed by SIGKILL keeps exitStatus -1 and gets signal 9.
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = ReadFile(out_);
  outcome.err = terminal_ >= 0 ? TerminalOutput() : ReadFile(err_);
  return outcome;
}

bool PseudoTerminalsAvailable() {
  const int terminal = OpenPseudoTerminal();
  if (terminal < 0) return false;
  // The controlling side can open even where the other side has no usable path, so that path is
  // checked too.
  const bool available = access(ptsname(terminal), R_OK | W_OK) == 0;
  close(terminal);
  return available;
}

Outcome RunQvsdiag(Sandbox& sandbox, const std::vector<std::string>& arguments) {
  return Child(sandbox, arguments).Wait();
}

}  // namespace qvsdiag_test
