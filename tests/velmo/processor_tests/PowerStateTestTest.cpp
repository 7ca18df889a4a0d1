// The power state test on a cpufreq tree mounted over the kernel's paths: the order of its steps
// (read from the writes a FIFO records), every governor back afterwards, the initialise error
// after the restore when a core has no cpufreq, and when there is no core at all; runOnEachCore's
// own failures on this machine's cores; and on this machine without cpufreq, the error of the
// initialise step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cpu/CPUDevice.h"
#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "processor_tests/CpufreqSupport.h"
#include "processor_tests/PowerStateTest.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"
#include "support/Doubles.h"
#include "support/StateBytes.h"

namespace {

// The unwinder sets itself up at the first exception of the process, once, behind a pthread_once
// that Helgrind cannot follow. Where the mounted trees are not allowed (a chroot, a container), the
// first exceptions of this suite would come from the per-core threads of a run, several at once:
// the first one comes here, before main and any thread.
const bool unwinderReady = [] {
  try {
    throw std::runtime_error("first exception");
  } catch (const std::runtime_error&) {
  }
  return true;
}();

const char* const kEnd = "end";

// Records every write to a FIFO, one entry per writer that opened and closed it, until the text
// kEnd arrives.
class WriteRecorder {
 public:
  explicit WriteRecorder(std::string path) : path_(std::move(path)), reader_([this] { Read(); }) {}
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;
  ~WriteRecorder() {
    const int fifo = open(path_.c_str(), O_WRONLY);
    if (fifo >= 0) {
      static_cast<void>(write(fifo, kEnd, 3));
      close(fifo);
    }
    reader_.join();
  }

  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  void Read() {
    for (;;) {
      const int fifo = open(path_.c_str(), O_RDONLY);
      if (fifo < 0) return;
      std::string text;
      char buffer[64];
      for (ssize_t length; (length = read(fifo, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(length));
      }
      close(fifo);
      if (text == kEnd) return;
      std::lock_guard<std::mutex> lock(mutex_);
      writes_.push_back(text);
    }
  }

  std::string path_;
  std::mutex mutex_;
  std::vector<std::string> writes_;
  std::thread reader_;
};

std::string Kilohertz(unsigned long value) { return std::to_string(value); }

TEST(PowerStateTest, LowersTimesRaisesTimesAndRestoresEveryCore) {
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs processors 0 and 1";
  std::vector<FixtureCore> cores(2);
  cores[1].governor = "schedutil";
  for (FixtureCore& core : cores) core.setspeedIsPipe = true;
  MOUNT_CPUFREQ_OR_SKIP(tree, cores);
  std::vector<std::unique_ptr<WriteRecorder>> recorders;
  for (unsigned int core = 0; core < cores.size(); ++core) {
    recorders.push_back(std::make_unique<WriteRecorder>(tree->PathOf(core, "scaling_setspeed")));
  }
  PowerStateTest test;
  // Whether a core runs faster at its highest frequency is up to the fixture's real processor.
  EXPECT_NO_THROW(test.DoRun(XmlObject("<runTest/>")));
  for (unsigned int core = 0; core < cores.size(); ++core) {
    EXPECT_EQ(tree->Read(core, "scaling_governor"), cores[core].governor + "\n") << core;
    EXPECT_EQ(recorders[core]->Writes(),
              (std::vector<std::string>{Kilohertz(CpufreqTree::kMinFreq),
                                        Kilohertz(CpufreqTree::kMaxFreq),
                                        Kilohertz(CpufreqTree::kCurFreq)}))
        << "lower, raise, restore on core " << core;
  }
}

TEST(PowerStateTest, WithoutCpufreqInitialiseFailsAfterTheRestore) {
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs processors 0 and 1";
  std::vector<FixtureCore> cores(2);
  cores[1].cpufreq = false;
  MOUNT_CPUFREQ_OR_SKIP(tree, cores);
  PowerStateTest test;
  EnableDebugOutput(true);
  testing::internal::CaptureStderr();
  std::string raised;
  try {
    test.DoRun(XmlObject("<runTest/>"));
  } catch (const QvsError& error) {
    raised = error.GetText();
  }
  const std::string trace = testing::internal::GetCapturedStderr();
  EnableDebugOutput(false);
  EXPECT_EQ(raised, "The CPU frequency utility failed to initialize");
  EXPECT_NE(trace.find("CPU 1: an exception was thrown during thread execution.\nFailed to open "
                       "file /sys/devices/system/cpu/cpu1/cpufreq/scaling_governor.\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(tree->Read(0, "scaling_governor"), "powersave\n") << "core 0 was put back";
  EXPECT_EQ(tree->Read(0, "scaling_setspeed"), Kilohertz(CpufreqTree::kCurFreq));
}

// As in a container without sysfs: no cpu0, so nothing could be switched or timed.
TEST(PowerStateTest, WithoutAnyCoreTheRunFailsToInitialise) {
  MOUNT_CPUFREQ_OR_SKIP(tree, std::vector<FixtureCore>{});
  ASSERT_EQ(countCPU_Cores(), 0u);
  PowerStateTest test;
  std::string raised;
  try {
    test.DoRun(XmlObject("<runTest/>"));
  } catch (const QvsError& error) {
    raised = error.GetText();
  }
  EXPECT_EQ(raised, "The CPU frequency utility failed to initialize");
}

std::atomic<int> actionsRun{0};

void CountAction(unsigned long, double* slot) {
  ++actionsRun;
  *slot = 1.0;
}

void RaiseOnCoreTwo(unsigned long core, double*) {
  if (core == 2) throw 2;
}

TEST(RunOnEachCore, AWrongSlotCountStartsNothing) {
  std::vector<double> slots(countCPU_Cores() + 1, 0.0);
  actionsRun = 0;
  try {
    runOnEachCore(CountAction, slots);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "an incorrect number of arguments provided");
  }
  EXPECT_EQ(actionsRun, 0);
}

TEST(RunOnEachCore, ANonStandardExceptionIsReportedForItsCore) {
  const unsigned int cores = countCPU_Cores();
  if (cores < 3 || !CanRunOnFirstProcessors(cores)) {
    GTEST_SKIP() << "needs three cores this process may run on";
  }
  std::vector<double> slots(cores, 0.0);
  try {
    runOnEachCore(RaiseOnCoreTwo, slots);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "CPU 2: an exception was thrown during thread execution.\n"
                 "An unknown exception was thrown.\n");
  }
}

TEST(PowerStateTest, TheCoreCountFollowsTheBaseFieldsInTheStateFile) {
  PowerStateTest test;
  EXPECT_EQ(test.coreCount, countCPU_Cores());
  test.coreCount = 7;
  const std::string bytes = Written(test);
  const std::uint32_t seven = 7;
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(reinterpret_cast<const char*>(&seven), 4));
  const auto back = ReadBack<PowerStateTest>(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->coreCount, 7u);
  EXPECT_EQ(PowerStateTest(*back).coreCount, 7u) << "copies keep it";
}

TEST(PowerStateTest, OnThisMachineWithoutCpufreqTheRunFailsToInitialise) {
  struct stat status {};
  if (stat("/sys/devices/system/cpu/cpu0/cpufreq", &status) == 0) {
    GTEST_SKIP() << "this machine has cpufreq: the test would change its frequencies";
  }
  ComponentScope scope;
  auto* device = new CPUDeviceLx32("PHYSICALCPU");
  scope.component.devices.insert(device);
  PowerStateTest test(device);
  XmlObject command("<runTest/>");
  XmlObject result(test.Run(command));
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), xmldef::failed);
  const std::vector<XmlObject*> errors = result.FindObjects("error");
  ASSERT_EQ(errors.size(), 1u) << result.GetXmlString();
  EXPECT_EQ(errors[0]->GetAttributeValue(xmldef::key),
            "The CPU frequency utility failed to initialize");
}

}  // namespace
