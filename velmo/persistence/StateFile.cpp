#include "persistence/StateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <random>
#include <sstream>

namespace persist {

namespace {

// A temporary file is named after the file it replaces: "<name>.saving." and six letters or digits.
constexpr const char* kTemporaryInfix = ".saving.";
constexpr std::size_t kRandomLength = 6;
constexpr const char kRandomLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameAttempts = 100;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // False when the last writes could not be completed (close reports them on some file systems).
  bool Close() {
    const bool closed = fd_ < 0 || close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// Reads a descriptor as a stream, so that the file is opened once and checked before reading.
class DescriptorReader : public std::streambuf {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t got = 0;
    do {
      got = read(fd_, buffer_, sizeof buffer_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[4096];
};

std::string Reason(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsNamed(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether the kernel's protected-symlinks rule would let the caller follow the link at `path`:
// anywhere but in a sticky world-writable folder (such as /tmp), and there only a link of the
// caller's own or of the folder's owner. Another user's link there may lead to any file.
bool MayFollow(const std::string& path, uid_t linkOwner) {
  const std::string folder = FolderOf(path);
  struct stat info {};
  if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
  const bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  return !shared || linkOwner == geteuid() || linkOwner == info.st_uid;
}

// The file a chain of symbolic links ends at, or the path itself when it is no link; empty, with
// the reason in `refusal`, when the chain cannot or may not be followed.
std::string LinkTarget(std::string path, std::string& refusal) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (!MayFollow(path, info.st_uid)) {
      refusal = "the link " + path + " belongs to another user in a shared folder; not followed";
      return "";
    }
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof link) {
      refusal = "its link cannot be followed (" + Reason(length < 0 ? errno : ENAMETOOLONG) + ")";
      return "";
    }
    const std::string next(link, static_cast<std::size_t>(length));
    path = !next.empty() && next.front() == '/' ? next : FolderOf(path) + next;
  }
  refusal = "its link cannot be followed (" + Reason(ELOOP) + ")";
  return "";
}

bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = name + kTemporaryInfix;
  return entry.size() == prefix.size() + kRandomLength &&
         entry.compare(0, prefix.size(), prefix) == 0 &&
         entry.find_first_not_of(kRandomLetters, prefix.size()) == std::string::npos;
}

int LockInterruptibly(int fd, int operation) {
  int result = 0;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A live save holds the lock on its temporary file until it has renamed or removed it, so a file
// that can be locked was left by a save that died.
void RemoveIfAbandoned(const std::string& path) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (LockInterruptibly(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (IsNamed(file.get(), path) && unlink(path.c_str()) == 0) {
    dbgprintf("Removed %s, left by an interrupted save\n", path.c_str());
  }
}

void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return;
  while (const dirent* entry = readdir(directory)) {
    if (IsTemporaryOf(entry->d_name, name)) RemoveIfAbandoned(folder + entry->d_name);
  }
  closedir(directory);
}

std::string TemporaryNameFor(const std::string& target) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kRandomLetters - 2);
  std::string path = target + kTemporaryInfix;
  for (std::size_t i = 0; i < kRandomLength; ++i) path += kRandomLetters[letter(generator)];
  return path;
}

// A new, locked temporary file beside `target`, created with the usual mode under the umask.
// A cleaner may remove the file before it is locked; then another name is tried.
Descriptor CreateTemporary(const std::string& target, std::string& path) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    path = TemporaryNameFor(target);
    Descriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      return file;
    }
    LockInterruptibly(file.get(), LOCK_EX);
    if (IsNamed(file.get(), path)) return file;
  }
  errno = EEXIST;
  return Descriptor();
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The owner first: changing it clears the set-id bits that the mode then restores. A user who may
// not give the file away still keeps the group where allowed.
void TakeOverModeAndOwner(int fd, const struct stat& old, const std::string& target) {
  if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
      fchown(fd, old.st_uid, old.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    dbgprintf("State file %s: the owner cannot be kept (%s)\n", target.c_str(),
              Reason(errno).c_str());
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) {
    dbgprintf("State file %s: the mode cannot be kept (%s)\n", target.c_str(),
              Reason(errno).c_str());
  }
}

enum class Replacement { kDone, kTryInPlace, kFailed };

Replacement ReplaceThroughTemporary(const std::string& target, const std::string& bytes,
                                    const struct stat* old, std::string& reason) {
  std::string temporary;
  Descriptor file = CreateTemporary(target, temporary);
  if (!file.valid()) {
    reason = "no temporary file can be made beside it (" + Reason(errno) + ")";
    return Replacement::kTryInPlace;
  }
  bool complete = WriteAll(file.get(), bytes);
  if (complete && old) TakeOverModeAndOwner(file.get(), *old, target);
  complete = complete && fsync(file.get()) == 0;
  const int writeError = errno;
  if (complete && rename(temporary.c_str(), target.c_str()) == 0) return Replacement::kDone;
  const int renameError = errno;
  unlink(temporary.c_str());
  if (!complete) {
    reason = "the temporary file cannot be written (" + Reason(writeError) + ")";
    return Replacement::kFailed;
  }
  reason = "the temporary file cannot take its place (" + Reason(renameError) + ")";
  return Replacement::kTryInPlace;
}

bool WriteInPlace(const std::string& target, const std::string& bytes, std::string& reason) {
  // O_NONBLOCK only keeps a pipe put there meanwhile from blocking; regular files ignore it.
  Descriptor file(
      open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat info {};
  bool written = file.valid() && fstat(file.get(), &info) == 0;
  if (written && !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    written = false;
  }
  written = written && WriteAll(file.get(), bytes) &&
            ftruncate(file.get(), static_cast<off_t>(bytes.size())) == 0 &&
            fsync(file.get()) == 0 && file.Close();
  if (!written) reason += ", and it cannot be written in place (" + Reason(errno) + ")";
  return written;
}

// Whether the file that lstat described as `old` holds exactly these bytes: then a save leaves it
// alone, which spares the temporary file, its flush to the disk and the rename.
bool HoldsAlready(const std::string& target, const std::string& bytes, const struct stat& old) {
  if (static_cast<std::uint64_t>(old.st_size) != bytes.size()) return false;
  Descriptor file(open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || fstat(file.get(), &info) != 0 || info.st_ino != old.st_ino ||
      info.st_dev != old.st_dev) {
    return false;
  }
  std::string held(bytes.size() + 1, '\0');
  std::size_t got = 0;
  while (got < held.size()) {
    const ssize_t n = read(file.get(), &held[got], held.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == bytes.size() && held.compare(0, got, bytes) == 0;
}

bool Failed(const std::string& path, const std::string& reason, const SaveFailureReport& report) {
  dbgprintf("State file %s not written: %s\n", path.c_str(), reason.c_str());
  if (report) report(reason);
  return false;
}

}  // namespace

std::unique_ptr<Persistent> ReadStateObject(const std::string& path) {
  std::string refusal;
  const std::string target = LinkTarget(path, refusal);
  if (target.empty()) {
    dbgprintf("State file %s not read: %s; starting fresh\n", path.c_str(), refusal.c_str());
    return nullptr;
  }
  RemoveStaleTemporaries(target);
  // The links were followed above, under the rule; the file itself is opened as no link.
  Descriptor file(open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno != ENOENT) {
      dbgprintf("State file %s cannot be opened (%s); starting fresh\n", path.c_str(),
                Reason(errno).c_str());
    }
    return nullptr;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    dbgprintf("State file %s is not a regular file; starting fresh\n", path.c_str());
    return nullptr;
  }
  DescriptorReader buffer(file.get());
  std::istream in(&buffer);
  try {
    iptstream reader(in);
    Persistent* read = nullptr;
    reader >> read;
    if (!read) dbgprintf("State file %s holds nothing; starting fresh\n", path.c_str());
    return std::unique_ptr<Persistent>(read);
  } catch (const std::exception& error) {
    dbgprintf("State file %s is damaged (%s); starting fresh\n", path.c_str(), error.what());
  }
  return nullptr;
}

bool WriteStateFile(const Persistent& object, const std::string& path,
                    const SaveFailureReport& report) {
  std::ostringstream bytes;
  optstream out(bytes);
  out << &object;
  if (!out.good()) return Failed(path, "the state cannot be serialised", report);
  std::string refusal;
  const std::string target = LinkTarget(path, refusal);
  if (target.empty()) return Failed(path, refusal, report);
  struct stat old {};
  const bool exists = lstat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return Failed(path, "it is not a regular file", report);
  RemoveStaleTemporaries(target);
  if (exists && HoldsAlready(target, bytes.str(), old)) return true;
  std::string reason;
  switch (ReplaceThroughTemporary(target, bytes.str(), exists ? &old : nullptr, reason)) {
    case Replacement::kDone:
      return true;
    case Replacement::kFailed:
      return Failed(path, reason, report);
    case Replacement::kTryInPlace:
      break;
  }
  if (!WriteInPlace(target, bytes.str(), reason)) return Failed(path, reason, report);
  dbgprintf("State file %s written in place: %s\n", path.c_str(), reason.c_str());
  return true;
}

}  // namespace persist
