#include "CancelOnInterrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "ComponentError.h"
#include "Events.h"
#include "ExitStatus.h"

namespace qvsdiag {

namespace {

constexpr char kStop = 's';
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kRepeatMilliseconds = 200;

// The write end of the current watcher's pipe; the handler may read only lock-free atomics.
std::atomic<int> interruptPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");
// Which of kSignals the handler was installed for.
std::atomic<bool> handled[3];

void OnInterrupt(int signal) {
  const int savedErrno = errno;
  const int fd = interruptPipe.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signal);
    const ssize_t ignored = write(fd, &byte, 1);
    static_cast<void>(ignored);
  }
  // The next signal takes the default action, for a test that does not stop.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int i = 0; i < 3; ++i) {
    if (handled[i]) sigaction(kSignals[i], &fallback, nullptr);
  }
  errno = savedErrno;
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string CancelMessage(int signal) {
  if (signal == SIGINT) return "qvsdiag: canceling the test (Ctrl-C again quits at once)";
  return std::string("qvsdiag: ") + (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
         ": canceling the test (a second signal quits at once)";
}

}  // namespace

CancelOnInterrupt::CancelOnInterrupt(std::function<void(bool)> cancel, int timeoutSeconds)
    : cancel_(std::move(cancel)), timeoutSeconds_(timeoutSeconds) {
  if (pipe2(pipe_, O_CLOEXEC) != 0) throw ComponentError(SystemError("cannot create a pipe"));
  fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  try {
    watcher_ = std::thread(&CancelOnInterrupt::Watch, this);
  } catch (...) {
    close(pipe_[0]);
    close(pipe_[1]);
    throw;
  }
  interruptPipe = pipe_[1];
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    sigaction(kSignals[i], nullptr, &previous_[i]);
    // A signal ignored at the start (Ctrl-C in the background, SIGHUP under nohup) stays ignored.
    handled[i] = previous_[i].sa_handler != SIG_IGN;
    if (handled[i]) sigaction(kSignals[i], &action, nullptr);
  }
}

CancelOnInterrupt::~CancelOnInterrupt() {
  for (int i = 0; i < 3; ++i) {
    if (handled[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    handled[i] = false;
  }
  interruptPipe = -1;
  // Blocks until there is room: the stop byte must arrive even behind many interrupt bytes.
  fcntl(pipe_[1], F_SETFL, 0);
  const ssize_t ignored = write(pipe_[1], &kStop, 1);
  static_cast<void>(ignored);
  watcher_.join();
  close(pipe_[0]);
  close(pipe_[1]);
}

void CancelOnInterrupt::Watch() {
  for (;;) {
    char byte = 0;
    const ssize_t n = read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    ShowMessage(CancelMessage(byte));
    CancelUntilStopped();
    return;
  }
}

void CancelOnInterrupt::Cancel(bool first) {
  try {
    cancel_(first);
  } catch (const std::exception& error) {
    if (first) ShowMessage(std::string("qvsdiag: the cancel request failed: ") + error.what());
  }
}

void CancelOnInterrupt::CancelUntilStopped() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  Cancel(true);
  for (;;) {
    pollfd ready{pipe_[0], POLLIN, 0};
    if (poll(&ready, 1, kRepeatMilliseconds) > 0) {
      char byte = 0;
      if (read(pipe_[0], &byte, 1) <= 0 || byte == kStop) return;
      continue;  // a second signal's byte: its default action follows
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    Cancel(false);
  }
  ShowMessage("qvsdiag: the test did not end within " + std::to_string(timeoutSeconds_) +
              " seconds of the cancel; quitting without saving the state");
  std::fflush(stdout);
  _exit(kFailed);
}

}  // namespace qvsdiag
