// Entries are written whole under a temporary name and linked into place, so an entry is never
// seen half written and a second run cannot replace a live one; the lock (flock) is taken before
// the link, so a reader that can lock an entry knows that no utility holds it.
#include "processor_tests/cpufreq/FrequencyJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"

namespace FrequencyJournal {

namespace {

const char* const kEntryPrefix = "cpu";

std::string Folder() { return dvmHostPath("/run/velmo/cpufreq"); }

std::string EntryPath(unsigned long core) {
  return Folder() + "/" + kEntryPrefix + std::to_string(core);
}

[[noreturn]] void Raise(const std::string& path) {
  throw std::runtime_error("Failed to write the frequency journal " + path + " (" +
                           std::strerror(errno) + ").");
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Raise(path);
}

bool WriteAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool IsNamed(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The core of an entry's name ("cpu3"); false for any other name.
bool CoreOf(const std::string& name, unsigned long& core) {
  const std::size_t prefix = std::strlen(kEntryPrefix);
  if (name.size() <= prefix || name.size() > prefix + 4 ||
      name.compare(0, prefix, kEntryPrefix) != 0 ||
      name.find_first_not_of("0123456789", prefix) != std::string::npos) {
    return false;
  }
  core = std::strtoul(name.c_str() + prefix, nullptr, 10);
  return true;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return names;
  while (const dirent* entry = readdir(directory)) names.emplace_back(entry->d_name);
  closedir(directory);
  return names;
}

// Restores the entry at `path`, when no utility holds it. False when one does.
bool RestoreIfAbandoned(const std::string& path, unsigned long core, Recovery& recovery) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  if (!IsNamed(fd, path)) {  // removed meanwhile by the run that held it
    close(fd);
    return true;
  }
  char text[256] = "";
  const ssize_t length = read(fd, text, sizeof text - 1);
  std::istringstream fields(std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0));
  Restored entry{core, "", 0, ""};
  fields >> entry.governor >> entry.kHz;
  if (entry.governor.empty()) {
    entry.error = "the entry names no governor";
  } else {
    try {
      restoreCPU_Core(core, entry.governor, entry.kHz);
    } catch (const std::exception& error) {
      entry.error = error.what();
    }
  }
  if (entry.error.empty()) unlink(path.c_str());
  close(fd);
  recovery.restored.push_back(entry);
  return true;
}

}  // namespace

Entry::Entry(unsigned long core, const std::string& governor, unsigned long kHz)
    : path_(EntryPath(core)) {
  MakeFolder(dvmHostPath("/run/velmo"));
  MakeFolder(Folder());
  std::string temporary = path_ + ".new.XXXXXX";
  fd_ = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd_ < 0) Raise(temporary);
  const bool written = WriteAll(fd_, governor + " " + std::to_string(kHz) + "\n") &&
                       fsync(fd_) == 0 && flock(fd_, LOCK_EX) == 0;
  const bool linked = written && link(temporary.c_str(), path_.c_str()) == 0;
  const int error = errno;
  unlink(temporary.c_str());
  if (linked) return;
  close(fd_);
  fd_ = -1;
  errno = error;
  if (written && error == EEXIST) {
    throw std::runtime_error("CPU " + std::to_string(core) +
                             " has an entry of another run in the frequency journal (" + path_ +
                             ").");
  }
  Raise(path_);
}

Entry::~Entry() {
  if (fd_ >= 0) close(fd_);
}

void Entry::Remove() {
  if (fd_ < 0) return;
  // Removed while still locked, so that a reader never restores an entry of a live run.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

Recovery RestoreAbandoned() {
  Recovery recovery;
  const std::string folder = Folder();
  std::vector<unsigned long> cores;
  for (const std::string& name : Names(folder)) {
    unsigned long core = 0;
    if (CoreOf(name, core)) cores.push_back(core);
  }
  std::sort(cores.begin(), cores.end());
  for (const unsigned long core : cores) {
    if (!RestoreIfAbandoned(EntryPath(core), core, recovery)) recovery.heldByAnotherRun = true;
  }
  for (const Restored& entry : recovery.restored) {
    dbgprintf("Frequency journal: %s\n", Describe(entry).c_str());
  }
  return recovery;
}

std::string Describe(const Restored& entry) {
  std::string text = "cpu" + std::to_string(entry.core) + ": governor " + entry.governor;
  if (entry.kHz != 0) text += ", " + std::to_string(entry.kHz) + " kHz";
  text += entry.error.empty() ? ", put back after a run that did not end"
                              : ", could not be put back: " + entry.error;
  return text;
}

}  // namespace FrequencyJournal
