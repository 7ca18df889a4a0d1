/*
 * Reads whole files up to a byte limit and lists directories. ReadFileText copies the result of
 * ReadFileBytes into a string, so both share the same checks and fault texts. ListDirectory
 * reports no fault: an unreadable directory and an empty one both give an empty list.
 */
#include "qvscommon/platform/FileReading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvs {

namespace {

// Owns the descriptor so that every return path closes it; a copy would close the same number
// twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path, std::string* fault,
                                                       std::size_t limit) {
  const auto failed = [fault](const std::string& why) {
    if (fault) *fault = why;
    return std::nullopt;
  };
  // Takes the reason from errno, so call it right after the failing system call.
  const auto unreadable = [&failed] {
    return failed(std::string("cannot be read (") + std::strerror(errno) + ")");
  };
  // O_NONBLOCK keeps the open from waiting for a pipe's writer; regular files ignore it.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // A failed open skips fstat, which would overwrite the errno that open left.
  if (file.get() < 0 || fstat(file.get(), &info) != 0) return unreadable();
  if (!S_ISREG(info.st_mode)) return failed("is not a regular file");
  const std::string tooLarge = "is larger than " + std::to_string(limit) + " bytes";
  // sysfs reports a nominal size, so the file is read to its end instead of trusting fstat.
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable();
    if (got == 0) return bytes;
    // Checked before the insert, so the buffer never holds more than the limit; a file of exactly
    // that size still passes.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return failed(tooLarge);
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

std::optional<std::string> ReadFileText(const std::string& path, std::string* fault,
                                        std::size_t limit) {
  auto bytes = ReadFileBytes(path, fault, limit);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (!directory) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qvs
