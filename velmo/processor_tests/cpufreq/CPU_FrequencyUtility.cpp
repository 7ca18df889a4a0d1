// The cpufreq files of one core, read and written in single system calls as sysfs expects, and the
// thread helpers on sched_setaffinity, clock_gettime and the kernel's cpu directories.
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "hostapi/Utilities.h"
#include "processor_tests/cpufreq/FrequencyJournal.h"

namespace {

// Ends in "cpu" without a slash because CorePath appends the number directly: core 3 becomes
// /sys/devices/system/cpu/cpu3/.
const char* const kCpuDirectory = "/sys/devices/system/cpu/cpu";
const char* const kUserspaceGovernor = "userspace";
constexpr unsigned int kSettleMS = 250;
// ReadCoreFile reads once into a buffer of this size, so text beyond 254 bytes is cut off.
constexpr std::size_t kMaxFileText = 254;
// The kernel's affinity set: 1024 processors, 128 bytes.
constexpr unsigned long kMaxCore = CPU_SETSIZE - 1;

// The position is the selector. getFrequency, getMinFrequency and getMaxFrequency pass 0, 1 and 2
// as plain numbers, so reordering the table silently makes them read other files.
const char* const kValueFiles[] = {"cpuinfo_cur_freq", "cpuinfo_min_freq", "cpuinfo_max_freq",
                                   "scaling_cur_freq", "scaling_min_freq", "scaling_max_freq",
                                   "stats/total_trans"};
const char* const kStringFiles[] = {"scaling_driver", "scaling_governor"};
// Positions matter here too: setGovernor writes through 2 and setFrequency through 3.
const char* const kWriteFiles[] = {"scaling_min_freq", "scaling_max_freq", "scaling_governor",
                                   "scaling_setspeed"};

// Taking the array by reference keeps its length, so the selector checks follow the tables when
// entries are added.
template <std::size_t N>
constexpr unsigned int Count(const char* const (&)[N]) {
  return N;
}

std::string CorePath(unsigned long core) { return kCpuDirectory + std::to_string(core) + "/"; }

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice, possibly after the number was reused for another
  // file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenOrRaise(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) throw std::runtime_error("Failed to open file " + path + ".");
  return fd;
}

// 0, or the reason the kernel refused; a core beyond the affinity set is invalid.
int PinToCore(unsigned long core) {
  // The set has bits for processors 0 to 1023. A larger number gets the same EINVAL the kernel
  // gives for a processor it does not accept, so the caller handles both in one branch.
  if (core > kMaxCore) return EINVAL;
  cpu_set_t processors;
  CPU_ZERO(&processors);
  CPU_SET(core, &processors);
  // Process id 0 means the calling thread, so other threads keep their affinity.
  return sched_setaffinity(0, sizeof processors, &processors) == 0 ? 0 : errno;
}

std::string ReadCoreFile(unsigned long core, const std::string& name) {
  const std::string path = CorePath(core) + "cpufreq/" + name;
  const FileDescriptor file(OpenOrRaise(path, O_RDONLY));
  char text[kMaxFileText];
  const ssize_t length = read(file.get(), text, sizeof text);
  // An empty file counts as a failure as well, so callers get at least one byte, usually with the
  // kernel's trailing newline still on it.
  if (length <= 0) throw std::runtime_error("Failed to read data from file " + path + ".");
  // The length is passed because read does not terminate the buffer with a null.
  return std::string(text, static_cast<std::size_t>(length));
}

void WriteCoreFile(unsigned long core, const std::string& name, const std::string& value) {
  const std::string path = CorePath(core) + "cpufreq/" + name;
  const FileDescriptor file(OpenOrRaise(path, O_WRONLY));
  if (write(file.get(), value.data(), value.size()) <= 0) {
    throw std::runtime_error("Failed to write data to file \"" + path + "\".");
  }
}

// Drops at most one newline: "userspace\n" becomes "userspace" and can then be compared with
// kUserspaceGovernor.
std::string WithoutNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The frequency first, then the governor, each with its wait; the governor is put back even when
// the frequency cannot be, and the first error is raised.
void RestoreCore(unsigned long core, const std::string& governor, unsigned long kHz) {
  std::exception_ptr failure;
  try {
    if (kHz != 0) {
      // The kernel takes a value in scaling_setspeed only under the userspace governor, so this
      // write has to come before the governor is replaced.
      WriteCoreFile(core, "scaling_setspeed", std::to_string(kHz));
      SleepMS(kSettleMS);
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  try {
    WriteCoreFile(core, "scaling_governor", governor);
    SleepMS(kSettleMS);
  } catch (const std::exception&) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

CPU_FrequencyUtility::CPU_FrequencyUtility(unsigned long coreNumber) : core(coreNumber) {
  // Runs before anything is read or journalled, so a bad core number leaves no entry behind.
  if (!cpuCoreExists()) {
    throw std::invalid_argument("Provided CPU core id " + std::to_string(core) +
                                " is not a valid cpu core.");
  }
  // Has to be read before the switch below; afterwards it would return "userspace" and the
  // original governor would be lost.
  savedGovernor = getGovernor();
  // Written before anything changes and held until the restore, so that a run that is killed or
  // unwound past its restore leaves what to restore behind.
  journal = std::make_unique<FrequencyJournal::Entry>(core, savedGovernor, FrequencyBefore());
  // If this raises, the destructor does not run, but the journal member is still destroyed: its
  // lock is released and the file stays for RestoreAbandoned.
  setGovernor(kUserspaceGovernor);
  try {
    savedFrequency = getFrequency();
  } catch (const std::exception&) {
    // Without the frequency there is nothing to restore it to; the governor goes back at once so
    // a failed construction leaves the core as it was.
    setGovernor(savedGovernor);
    // Reached only once the governor is back. If setGovernor raises in this handler, the entry
    // stays in the journal.
    journal->Remove();
    throw;
  }
}

// When RestoreCore raises, Remove is skipped and the member's own destruction closes the entry,
// which frees the lock but keeps the file.
CPU_FrequencyUtility::~CPU_FrequencyUtility() noexcept(false) {
  RestoreCore(core, savedGovernor, savedFrequency);
  // Kept when the restore failed: the next run or start tries again.
  journal->Remove();
}

unsigned long CPU_FrequencyUtility::FrequencyBefore() const {
  try {
    return getFrequency();
  } catch (const std::exception&) {
    return 0;  // unknown: the restore from the journal puts back the governor only
  }
}

void restoreCPU_Core(unsigned long core, const std::string& governor, unsigned long kHz) {
  // A run can end after writing its entry but before switching the governor. For an entry of
  // "ondemand 2400000" on a core still under ondemand, 0 is passed on, so only the governor is
  // written.
  const bool userspace =
      WithoutNewline(ReadCoreFile(core, "scaling_governor")) == kUserspaceGovernor;
  RestoreCore(core, governor, userspace ? kHz : 0);
}

std::string CPU_FrequencyUtility::cpuCorePath() const { return CorePath(core); }

// Returns false only for a path that exists but is no directory; a failed stat, as for a missing
// core, raises instead.
bool CPU_FrequencyUtility::cpuCoreExists() const {
  const std::string path = cpuCorePath();
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    throw std::runtime_error("Failed stat call on file \"" + path + "\".");
  }
  return S_ISDIR(status.st_mode);
}

std::string CPU_FrequencyUtility::readCPU_FreqFile(const std::string& name) const {
  return ReadCoreFile(core, name);
}

void CPU_FrequencyUtility::writeCPU_FreqFile(const std::string& name,
                                             const std::string& value) const {
  WriteCoreFile(core, name, value);
}

unsigned long CPU_FrequencyUtility::getCPU_FreqValue(unsigned int selector) const {
  if (selector >= Count(kValueFiles)) {
    throw std::runtime_error("Invalid value selection " + std::to_string(selector) + ".");
  }
  // strtoul stops at the newline, so "2400000\n" gives 2400000; text without leading digits gives
  // 0.
  return std::strtoul(readCPU_FreqFile(kValueFiles[selector]).c_str(), nullptr, 10);
}

std::string CPU_FrequencyUtility::getCPU_FreqString(unsigned int selector) const {
  if (selector >= Count(kStringFiles)) {
    throw std::invalid_argument("Invalid string selection " + std::to_string(selector) + ".");
  }
  // The newline must go because the governor name is later written into a journal line and back to
  // scaling_governor.
  return WithoutNewline(readCPU_FreqFile(kStringFiles[selector]));
}

void CPU_FrequencyUtility::writeCPU_FreqValue(unsigned int selector,
                                              const std::string& value) const {
  if (selector >= Count(kWriteFiles)) {
    throw std::invalid_argument("Invalid write selection " + std::to_string(selector) + ".");
  }
  writeCPU_FreqFile(kWriteFiles[selector], value);
}

unsigned long CPU_FrequencyUtility::getFrequency() const { return getCPU_FreqValue(0); }

unsigned long CPU_FrequencyUtility::getMinFrequency() const { return getCPU_FreqValue(1); }

unsigned long CPU_FrequencyUtility::getMaxFrequency() const { return getCPU_FreqValue(2); }

// Depends on the userspace governor set by the constructor; after setGovernor with another name
// the kernel refuses the write and this raises without waiting.
void CPU_FrequencyUtility::setFrequency(unsigned long kHz) const {
  writeCPU_FreqValue(3, std::to_string(kHz));
  SleepMS(kSettleMS);
}

void CPU_FrequencyUtility::setToMinFrequency() const { setFrequency(getMinFrequency()); }

void CPU_FrequencyUtility::setToMaxFrequency() const { setFrequency(getMaxFrequency()); }

std::string CPU_FrequencyUtility::getGovernor() const { return getCPU_FreqString(1); }

void CPU_FrequencyUtility::setGovernor(const std::string& name) const {
  writeCPU_FreqValue(2, name);
  SleepMS(kSettleMS);
}

bool set_thread_affinity(std::uint32_t mask) {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  for (int processor = 0; processor < 32; ++processor) {
    // Mask 5 selects processors 0 and 2. The unsigned 1 keeps the shift by 31 well defined.
    if (mask & (std::uint32_t{1} << processor)) CPU_SET(processor, &processors);
  }
  return sched_setaffinity(0, sizeof processors, &processors) == 0;
}

void assignCurrentThreadToCPU_Core(unsigned long core) {
  const int error = PinToCore(core);
  if (error == EINVAL) {
    throw std::invalid_argument("Attempting to assign current thread to invalid core number " +
                                std::to_string(core) + ".");
  }
  if (error != 0) {
    throw std::runtime_error(std::string("sched_setaffinity failed: ") + std::strerror(error));
  }
}

double getThreadTime() {
  if (sysconf(_SC_THREAD_CPUTIME) == -1) {
    throw std::runtime_error(
        "function clock_gettime with option CLOCK_THREAD_CPUTIME_ID is unavaliable");
  }
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
    throw std::runtime_error(std::string("clock_gettime failed: ") + std::strerror(errno));
  }
  // Seconds and nanoseconds are joined: 2 s and 500000000 ns give 2.5. Differences make sense only
  // between readings taken on the same thread.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

unsigned int countCPU_Cores() {
  // Serves as both the next index and the count: with cpu0 to cpu3 present, the stat of cpu4 fails
  // and 4 is returned.
  unsigned int cores = 0;
  struct stat status {};
  while (stat(CorePath(cores).c_str(), &status) == 0) ++cores;
  return cores;
}
