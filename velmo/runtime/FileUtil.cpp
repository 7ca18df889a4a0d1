#include "runtime/FileUtil.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostapi/Utilities.h"

namespace {

// The file's length, found by seeking to its end and back; -1 when a seek fails.
off_t FileLength(int fd) {
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) {
    return -1;
  }
  const off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0 || lseek(fd, position, SEEK_SET) < 0) {
    return -1;
  }
  return length;
}

void LockFunction(int fd, int command, const char* name) {
  if (lockf(fd, command, FileLength(fd)) != 0) {
    dbgprintf("%s(%d): lockf failed: %s\n", name, fd, std::strerror(errno));
  }
}

}  // namespace

void lockfile(int fd) { LockFunction(fd, F_LOCK, "lockfile"); }

void unlockfile(int fd) { LockFunction(fd, F_ULOCK, "unlockfile"); }

bool FileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return false;
  }
  std::fclose(file);
  return true;
}
