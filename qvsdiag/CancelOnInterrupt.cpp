#include "CancelOnInterrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "ComponentError.h"
#include "Events.h"

namespace qvsdiag {

namespace {

constexpr char kInterrupt = 'i';
constexpr char kStop = 's';

// The write end of the current watcher's pipe; the handler may read only lock-free atomics.
std::atomic<int> interruptPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

void OnInterrupt(int) {
  const int savedErrno = errno;
  const int fd = interruptPipe.load();
  if (fd >= 0) {
    const ssize_t ignored = write(fd, &kInterrupt, 1);
    static_cast<void>(ignored);
  }
  // The next Ctrl-C takes the default action, for a test that does not stop.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGINT, &fallback, nullptr);
  errno = savedErrno;
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

CancelOnInterrupt::CancelOnInterrupt(std::function<void()> cancel) : cancel_(std::move(cancel)) {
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
  sigaction(SIGINT, nullptr, &previous_);
  // Started with Ctrl-C ignored (in the background, say), the run stays uninterruptible.
  if (previous_.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

CancelOnInterrupt::~CancelOnInterrupt() {
  sigaction(SIGINT, &previous_, nullptr);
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
    ShowMessage("qvsdiag: canceling the test (Ctrl-C again quits at once)");
    try {
      cancel_();
    } catch (const std::exception& error) {
      ShowMessage(std::string("qvsdiag: the cancel request failed: ") + error.what());
    }
  }
}

}  // namespace qvsdiag
