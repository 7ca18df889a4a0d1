// Ctrl-C during a test run: the signal handler only writes a byte to a pipe; a watcher thread
// reads it and sends the cancel command, which the component accepts from a second thread while
// the run blocks the first. A second Ctrl-C ends the program at once.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace qvsdiag {

class CancelOnInterrupt {
 public:
  // Installs the SIGINT handler and starts the watcher; `cancel` runs on the watcher thread.
  explicit CancelOnInterrupt(std::function<void()> cancel);
  // Stops and joins the watcher and restores the previous SIGINT handling.
  ~CancelOnInterrupt();
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

 private:
  void Watch();

  std::function<void()> cancel_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_ {};
  std::thread watcher_;
};

}  // namespace qvsdiag
