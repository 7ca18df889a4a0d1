// Building, mounting and removing the cpufreq fixture tree.
#include "processor_tests/CpufreqSupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Mount enters a private mount namespace, builds the cores in a temporary directory and binds it
// over the kernel's CPU directory, then binds an empty directory over /run. Code under test uses
// the fixed system paths, while Read and Write reach the same files through the backing directory.
// The destructor detaches the mounts before deleting what lies behind them.
const char* const kCpuDirectory = "/sys/devices/system/cpu";
const char* const kMarker = "qvs-cpufreq-fixture";

// Reads errno, so it has to be called right after the failed call.
std::string SystemError(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// Moves the whole process (its later threads included) into a mount namespace of its own, once.
// Private propagation keeps the bind mounts from reaching the machine's namespace.
bool EnterPrivateNamespace(std::string* whyNot) {
  // The static runs the setup once and keeps its result, so a failure is reported again on each
  // later call. unshare acts on the calling thread and threads started from it inherit the
  // namespace; threads already running do not move.
  static const std::string failure = [] {
    if (unshare(CLONE_NEWNS) != 0) return SystemError("unshare(CLONE_NEWNS)");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return SystemError("mount --make-rprivate /");
    }
    return std::string();
  }();
  *whyNot = failure;
  return failure.empty();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // Opening truncates the file, and the temporary stream closes at the end of the statement, so
  // the text is readable on return.
  std::ofstream(path) << text;
}

void BuildCore(const std::filesystem::path& coreDirectory, const FixtureCore& core) {
  std::filesystem::create_directories(coreDirectory);
  if (!core.cpufreq) return;
  const std::filesystem::path cpufreq = coreDirectory / "cpufreq";
  std::filesystem::create_directories(cpufreq / "stats");
  const auto value = [](unsigned long kHz) { return std::to_string(kHz) + "\n"; };
  // The file is left out entirely, because removing permission bits would not stop a root process
  // from opening it.
  if (core.curFreqReadable) WriteFile(cpufreq / "cpuinfo_cur_freq", value(CpufreqTree::kCurFreq));
  WriteFile(cpufreq / "cpuinfo_min_freq", value(CpufreqTree::kMinFreq));
  WriteFile(cpufreq / "cpuinfo_max_freq", value(CpufreqTree::kMaxFreq));
  WriteFile(cpufreq / "scaling_cur_freq", value(CpufreqTree::kCurFreq + 1));
  WriteFile(cpufreq / "scaling_min_freq", value(CpufreqTree::kMinFreq + 1));
  WriteFile(cpufreq / "scaling_max_freq", value(CpufreqTree::kMaxFreq + 1));
  WriteFile(cpufreq / "stats" / "total_trans", "17\n");
  WriteFile(cpufreq / "scaling_driver", "acpi-cpufreq\n");
  WriteFile(cpufreq / "scaling_governor", core.governor + "\n");
  // Opening a FIFO for writing blocks until a reader opens it, so a writer can be held at this
  // point.
  if (core.setspeedIsPipe) {
    mkfifo((cpufreq / "scaling_setspeed").c_str(), 0600);
  } else {
    WriteFile(cpufreq / "scaling_setspeed", "");
  }
}

}  // namespace

std::unique_ptr<CpufreqTree> CpufreqTree::Mount(const std::vector<FixtureCore>& cores,
                                                std::string* whyNot) {
  if (!EnterPrivateNamespace(whyNot)) return nullptr;
  // mkdtemp replaces the X characters in place, so pattern then holds the real path.
  std::string pattern = testing::TempDir() + "cpufreq-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *whyNot = SystemError("mkdtemp");
    return nullptr;
  }
  // From here the tree owns the directory, and every early return below cleans up through its
  // destructor.
  std::unique_ptr<CpufreqTree> tree(new CpufreqTree(pattern));
  for (unsigned int core = 0; core < cores.size(); ++core) {
    BuildCore(std::filesystem::path(pattern) / ("cpu" + std::to_string(core)), cores[core]);
  }
  WriteFile(std::filesystem::path(pattern) / kMarker, "");
  if (mount(pattern.c_str(), kCpuDirectory, nullptr, MS_BIND, nullptr) != 0) {
    *whyNot = SystemError("mount --bind");
    return nullptr;
  }
  std::string run = testing::TempDir() + "run-XXXXXX";
  if (mkdtemp(run.data()) == nullptr) {
    *whyNot = SystemError("mkdtemp");
    return nullptr;
  }
  if (mount(run.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) {
    *whyNot = SystemError("mount --bind /run");
    // run_ is still unset, so the destructor would not remove this directory.
    std::filesystem::remove_all(run);
    return nullptr;
  }
  // Set only once the mount has succeeded; the destructor takes a non-empty run_ as the sign that
  // /run must be unmounted.
  tree->run_ = run;
  struct stat status {};
  if (stat((std::string(kCpuDirectory) + "/" + kMarker).c_str(), &status) != 0) {
    *whyNot = "the fixture does not show under " + std::string(kCpuDirectory);
    return nullptr;  // the destructor unmounts
  }
  return tree;
}

CpufreqTree::~CpufreqTree() {
  // MNT_DETACH takes the mount out of the tree even while files in it are still open.
  umount2(kCpuDirectory, MNT_DETACH);
  std::filesystem::remove_all(backing_);
  if (!run_.empty()) {
    umount2("/run", MNT_DETACH);
    std::filesystem::remove_all(run_);
  }
}

std::string CpufreqTree::JournalEntry(unsigned int core) {
  return "/run/velmo/cpufreq/cpu" + std::to_string(core);
}

// For core 2 and "scaling_governor" this gives cpu2/cpufreq/scaling_governor below the backing
// directory.
std::string CpufreqTree::PathOf(unsigned int core, const std::string& file) const {
  return backing_ + "/cpu" + std::to_string(core) + "/cpufreq/" + file;
}

// A missing file reads as an empty string, just like an empty one.
std::string CpufreqTree::Read(unsigned int core, const std::string& file) const {
  std::ifstream in(PathOf(core, file));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void CpufreqTree::Write(unsigned int core, const std::string& file, const std::string& text) const {
  WriteFile(PathOf(core, file), text);
}

bool CanRunOnFirstProcessors(unsigned int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  // A count of 3 requires processors 0, 1 and 2; a single one outside the affinity mask gives
  // false.
  for (unsigned int processor = 0; processor < count; ++processor) {
    if (!CPU_ISSET(processor, &allowed)) return false;
  }
  return true;
}
