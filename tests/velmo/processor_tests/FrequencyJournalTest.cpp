// The frequency journal on a cpufreq tree mounted over the kernel's paths: a process killed while
// it holds the cores' frequency leaves them on "userspace"; the component's next start and the
// next power state run put back the governors the journal names, with a log entry each, and that
// run then restores the originals, not "userspace". A cancellation of the test's thread between
// two steps restores every core too, and a run while another one holds the cores is blocked.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "boundary/CPUTestComponent.h"
#include "cpu/CPUDevice.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "processor_tests/CpufreqSupport.h"
#include "processor_tests/PowerStateTest.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"
#include "runtime/SanitizerLimits.h"
#include "support/Doubles.h"

namespace {

const std::vector<std::string> kGovernors = {"powersave", "schedutil"};

std::vector<FixtureCore> TwoCores() {
  std::vector<FixtureCore> cores(kGovernors.size());
  for (std::size_t core = 0; core < cores.size(); ++core) cores[core].governor = kGovernors[core];
  return cores;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A child process takes over both cores, as a power state run's first step does, and is killed.
void KillWhileHoldingBothCores() {
  const pid_t child = fork();
  if (child == 0) {
    CPU_FrequencyUtility first(0);
    CPU_FrequencyUtility second(1);
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed";
}

std::vector<std::string> RestoredLogs() {
  std::vector<std::string> descriptions;
  for (const XmlObject& event : EventRecorder::Instance().EventsNamed("diagEvent")) {
    if (event.GetAttributeValue(xmldef::caption) == "CPU Frequency Restored") {
      descriptions.push_back(event.GetAttributeValue(xmldef::description));
    }
  }
  return descriptions;
}

TEST(FrequencyJournal, AKilledRunIsPutBackByTheComponentsStartOrTheNextRun) {
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs processors 0 and 1";
  MOUNT_CPUFREQ_OR_SKIP(tree, TwoCores());
  const struct {
    const char* what;
    std::function<void()> restore;
  } cases[] = {
      {"the component's start",
       [] {
         CPUTestComponent component;
         component
             .Initialize();  // no host is listening yet: the entries wait for the first command
         component.eventCallback = &EventRecorder::Callback;
         component.ExecuteXMLCommand("<getDiagVersion/>");
       }},
      {"the next power state run",
       [] {
         PowerStateTest test;
         EXPECT_NO_THROW(test.DoRun(XmlObject("<runTest/>")));
       }},
  };
  for (const auto& c : cases) {
    KillWhileHoldingBothCores();
    for (unsigned int core = 0; core < kGovernors.size(); ++core) {
      ASSERT_EQ(tree->Read(core, "scaling_governor"), "userspace\n")
          << "the kill left core " << core;
      ASSERT_TRUE(Exists(CpufreqTree::JournalEntry(core))) << core;
    }
    const ComponentScope scope;
    c.restore();
    for (unsigned int core = 0; core < kGovernors.size(); ++core) {
      EXPECT_EQ(tree->Read(core, "scaling_governor"), kGovernors[core] + "\n")
          << c.what << ", core " << core;
      EXPECT_FALSE(Exists(CpufreqTree::JournalEntry(core))) << c.what << ", core " << core;
    }
    const std::vector<std::string> logs = RestoredLogs();
    ASSERT_EQ(logs.size(), 2u) << c.what;
    EXPECT_EQ(logs[0].rfind("cpu0: governor powersave, 2400000 kHz, put back", 0), 0u) << logs[0];
    EXPECT_EQ(logs[1].rfind("cpu1: governor schedutil, 2400000 kHz, put back", 0), 0u) << logs[1];
  }
}

void* RunPowerStateTest(void*) {
  PowerStateTest test;
  test.DoRun(XmlObject("<runTest/>"));
  return nullptr;
}

TEST(FrequencyJournal, ACancelOfTheTestsThreadRestoresEveryCore) {
  SKIP_CANCELLATION_UNDER_ASAN();
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs processors 0 and 1";
  MOUNT_CPUFREQ_OR_SKIP(tree, TwoCores());
  // Into the first step (taking the cores over), the lowering and the first timing.
  for (const unsigned int afterMS : {100u, 400u, 700u}) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, RunPowerStateTest, nullptr), 0);
    SleepMS(afterMS);
    pthread_cancel(thread);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    for (unsigned int core = 0; core < kGovernors.size(); ++core) {
      EXPECT_EQ(tree->Read(core, "scaling_governor"), kGovernors[core] + "\n")
          << "cancelled after " << afterMS << " ms, core " << core;
      EXPECT_FALSE(Exists(CpufreqTree::JournalEntry(core))) << afterMS << " ms, core " << core;
    }
  }
}

TEST(FrequencyJournal, ARunWhileAnotherHoldsTheCoresIsBlocked) {
  if (!CanRunOnFirstProcessors(2)) GTEST_SKIP() << "needs processors 0 and 1";
  MOUNT_CPUFREQ_OR_SKIP(tree, TwoCores());
  ComponentScope scope;
  auto* device = new CPUDeviceLx32("PHYSICALCPU");
  scope.component.devices.insert(device);
  PowerStateTest test(device);
  {
    const CPU_FrequencyUtility held(1);  // as another run's first step
    XmlObject command("<runTest retries='0'/>");
    XmlObject result(test.Run(command));
    EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), xmldef::blocked)
        << result.GetXmlString();
    EXPECT_EQ(result.FindFirstMatch(xmldef::output, "")->content,
              "Another power state test is running");
    EXPECT_EQ(tree->Read(0, "scaling_governor"), "powersave\n") << "core 0 was left alone";
  }
  EXPECT_EQ(tree->Read(1, "scaling_governor"), "schedutil\n");
  EXPECT_FALSE(Exists(CpufreqTree::JournalEntry(1)));
}

}  // namespace
