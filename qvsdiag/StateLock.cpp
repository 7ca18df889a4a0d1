#include "StateLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

namespace qvsdiag {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

struct flock WholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  return range;
}

bool TryLock(int fd) {
  struct flock range = WholeFile(F_WRLCK);
  return fcntl(fd, F_SETLK, &range) == 0;
}

// The process that holds the lock; 0 when none does (any more).
pid_t Holder(int fd) {
  struct flock range = WholeFile(F_WRLCK);
  if (fcntl(fd, F_GETLK, &range) != 0 || range.l_type == F_UNLCK) return 0;
  return range.l_pid;
}

// Whether `fd` is still the file at `path`: a releasing qvsdiag removes it, and a lock on a removed
// file keeps nobody out.
bool StillNamed(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Never through a link: another user's link in a shared folder could lead anywhere.
int OpenLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

StateLock::StateLock(const std::string& stateFile, int waitSeconds) : path_(stateFile + ".lock") {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  bool told = false;
  for (;;) {
    fd_ = OpenLockFile(path_);
    if (fd_ < 0) {
      std::cerr << "qvsdiag: the state file cannot be locked (" << path_ << ": "
                << std::strerror(errno) << "); going on without the lock\n";
      return;
    }
    while (!TryLock(fd_)) {
      const pid_t holder = Holder(fd_);
      if (!told) {
        std::cerr << "qvsdiag: waiting up to " << waitSeconds << " s for process " << holder
                  << ", which is using the state file " << stateFile << '\n';
        told = true;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        close(fd_);
        fd_ = -1;
        throw StateLockTimeout("the state file " + stateFile + " is still in use by process " +
                               std::to_string(holder) + " after " + std::to_string(waitSeconds) +
                               " s (see --wait-lock)");
      }
      std::this_thread::sleep_for(kPoll);
    }
    if (StillNamed(fd_, path_)) return;
    close(fd_);
  }
}

StateLock::~StateLock() {
  if (fd_ < 0) return;
  // Removed while still held, so that whoever waits on it sees it gone and takes a new one.
  unlink(path_.c_str());
  close(fd_);
}

}  // namespace qvsdiag
