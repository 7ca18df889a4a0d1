// Keeps two qvsdiag processes off one state file: each reads it at the start and saves it at the
// end, so the later save would drop what the other recorded. The lock is a POSIX record lock on
// STATE.lock beside the state file (the state file itself is replaced by every save, so a lock on
// it would not outlive the first save); the lock file is removed when the lock is released.
#pragma once

#include <stdexcept>
#include <string>

namespace qvsdiag {

class StateLock {
 public:
  // Takes the lock, waiting up to `waitSeconds` for the process that holds it, with one line on
  // stderr saying which. Throws StateLockTimeout when it is still held then. A lock file that
  // cannot be opened is told on stderr and qvsdiag goes on unlocked.
  StateLock(const std::string& stateFile, int waitSeconds);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

class StateLockTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qvsdiag
