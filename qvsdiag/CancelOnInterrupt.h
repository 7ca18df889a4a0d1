// Ctrl-C, SIGTERM or SIGHUP during a test run: the signal handler only writes a byte to a pipe; a
// watcher thread reads it and sends the cancel command, which the component accepts from a second
// thread while the run blocks the first. The cancel is repeated until the run ends, since a cancel
// that reaches a test before its run has begun is forgotten; a run that has not ended within the
// bound is reported and qvsdiag quits without saving the state. A second signal ends the program
// at once.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace qvsdiag {

class CancelOnInterrupt {
 public:
  // Installs the handlers and starts the watcher; `cancel` runs on the watcher thread, with
  // `first` set on the first of its calls for one interrupt.
  CancelOnInterrupt(std::function<void(bool first)> cancel, int timeoutSeconds);
  // Stops and joins the watcher and restores the previous signal handling.
  ~CancelOnInterrupt();
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

 private:
  void Watch();
  // Repeats the cancel until the stop byte arrives; quits the program when the bound passes.
  void CancelUntilStopped();
  void Cancel(bool first);

  std::function<void(bool)> cancel_;
  int timeoutSeconds_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[3]{};
  std::thread watcher_;
};

}  // namespace qvsdiag
