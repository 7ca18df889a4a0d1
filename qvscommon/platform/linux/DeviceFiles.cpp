/*
 * Transfers a block of bytes at a given offset of a device file, opening and closing the file
 * within each call so that no descriptor or file position is shared between callers.
 */
#include "qvscommon/platform/linux/DeviceFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qvs {

namespace {

// MSR addresses reach 0xFFFFFFFF, so the 64-bit offset calls are used on this 32-bit build.
template <typename Transfer>
bool TransferAt(const std::string& path, int flags, Transfer transfer, std::size_t size) {
  const int fd = open64(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t done;
  // A signal can interrupt the call before anything moves; repeating it with the same offset is
  // then correct.
  do {
    done = transfer(fd);
  } while (done < 0 && errno == EINTR);
  close(fd);
  // A short transfer counts as failure and is not continued.
  return done == static_cast<ssize_t>(size);
}

}  // namespace

bool ReadAt(const std::string& path, std::uint64_t offset, void* data, std::size_t size) {
  return TransferAt(
      path, O_RDONLY, [&](int fd) { return pread64(fd, data, size, static_cast<off64_t>(offset)); },
      size);
}

bool WriteAt(const std::string& path, std::uint64_t offset, const void* data, std::size_t size) {
  return TransferAt(
      path, O_WRONLY,
      [&](int fd) { return pwrite64(fd, data, size, static_cast<off64_t>(offset)); }, size);
}

}  // namespace qvs
