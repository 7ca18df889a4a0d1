// A cpufreq tree for tests: built in a temporary folder and bind-mounted over
// /sys/devices/system/cpu in a private mount namespace of the test process, so the code under test
// reads and writes its fixed paths and the machine's own files stay untouched. An empty folder is
// mounted over /run as well, where the frequency journal lives.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

// One core's directory. Its cpufreq files follow the layout of the kernel's cpufreq sysfs
// interface (acpi-cpufreq driver): values in kHz with a trailing newline, scaling_setspeed empty.
// Governor files are not truncated by a write, as sysfs attributes are not: governors of the same
// length as "userspace" (powersave, schedutil) read back exactly after a restore.
struct FixtureCore {
  std::string governor = "powersave";
  bool cpufreq = true;
  bool curFreqReadable = true;  // false: no cpuinfo_cur_freq file
  bool setspeedIsPipe = false;  // scaling_setspeed is a FIFO, so every write can be recorded
};

class CpufreqTree {
 public:
  static constexpr unsigned long kCurFreq = 2400000;
  static constexpr unsigned long kMinFreq = 800000;
  static constexpr unsigned long kMaxFreq = 3000000;

  // Null with `whyNot` set when the namespace or the mount cannot be made here.
  static std::unique_ptr<CpufreqTree> Mount(const std::vector<FixtureCore>& cores,
                                            std::string* whyNot);
  CpufreqTree(const CpufreqTree&) = delete;
  CpufreqTree& operator=(const CpufreqTree&) = delete;
  ~CpufreqTree();

  // The text of a core's cpufreq file, read from the backing folder.
  std::string Read(unsigned int core, const std::string& file) const;
  void Write(unsigned int core, const std::string& file, const std::string& text) const;
  std::string PathOf(unsigned int core, const std::string& file) const;
  // The core's entry in the frequency journal, under the /run of the namespace.
  static std::string JournalEntry(unsigned int core);

 private:
  explicit CpufreqTree(std::string backing) : backing_(std::move(backing)) {}
  std::string backing_;
  std::string run_;
};

// Mounts the tree or skips the test with the reason.
#define MOUNT_CPUFREQ_OR_SKIP(tree, cores)                                       \
  std::string whyNot_;                                                           \
  const std::unique_ptr<CpufreqTree> tree = CpufreqTree::Mount(cores, &whyNot_); \
  if (!tree) GTEST_SKIP() << "no private cpufreq tree: " << whyNot_

// The processors this process may run on include 0 ... count - 1.
bool CanRunOnFirstProcessors(unsigned int count);
