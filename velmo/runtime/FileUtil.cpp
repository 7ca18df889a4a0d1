#include "runtime/FileUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostapi/Utilities.h"

namespace {

// A record lock from the file's first byte to beyond its end, whatever the current position.
void LockWholeFile(int fd, int command, short type, const char* name) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 0;
  int result = 0;
  do {
    result = fcntl(fd, command, &region);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    dbgprintf("%s(%d): %s\n", name, fd, std::strerror(errno));
  }
}

}  // namespace

void lockfile(int fd) { LockWholeFile(fd, F_SETLKW, F_WRLCK, "lockfile"); }

void unlockfile(int fd) { LockWholeFile(fd, F_SETLK, F_UNLCK, "unlockfile"); }

bool FileExists(const std::string& path) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}
