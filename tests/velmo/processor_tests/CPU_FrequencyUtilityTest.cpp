// The frequency utility against a cpufreq tree mounted over the kernel's fixed paths: which file
// each selector reaches, the text of every error, the exact bytes written, the waits, and that
// governor and frequency come back when the utility goes. The thread helpers are checked against
// the kernel itself: affinity read back, and CPU time that counts work but not sleep.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "processor_tests/CpufreqSupport.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"

namespace {

// Each frequency test mounts a fixture tree, builds a utility on one core, and compares what it
// returns, throws or writes with the fixture's files, read back through the tree. The tree has to
// be up before the utility is constructed and must outlive it, since the utility writes to the
// files again when it is destroyed. The affinity tests need no tree; they run on short-lived
// threads and ask the kernel for the result.
const std::vector<FixtureCore> kFourCores(4);

// The type and text of what `action` raises; empty when it raises nothing.
std::pair<std::string, std::string> Raised(const std::function<void()>& action) {
  // The two caught types are unrelated (invalid_argument is a logic_error), so the order of the
  // handlers does not matter. An exception of another type passes through and fails the test.
  try {
    action();
  } catch (const std::invalid_argument& error) {
    return {"invalid_argument", error.what()};
  } catch (const std::runtime_error& error) {
    return {"runtime_error", error.what()};
  }
  return {};
}

TEST(CPU_FrequencyUtility, SelectorsReachTheirFiles) {
  MOUNT_CPUFREQ_OR_SKIP(tree, kFourCores);
  const CPU_FrequencyUtility utility(3);
  EXPECT_EQ(utility.cpuCorePath(), "/sys/devices/system/cpu/cpu3/");
  // The position in the list is the selector. The fixture adds 1 to its scaling_ values, so
  // selector 3 returning kCurFreq instead of kCurFreq + 1 would show that cpuinfo_cur_freq was
  // read instead of scaling_cur_freq.
  const std::vector<unsigned long> values = {CpufreqTree::kCurFreq,
                                             CpufreqTree::kMinFreq,
                                             CpufreqTree::kMaxFreq,
                                             CpufreqTree::kCurFreq + 1,
                                             CpufreqTree::kMinFreq + 1,
                                             CpufreqTree::kMaxFreq + 1,
                                             17};
  for (unsigned int selector = 0; selector < values.size(); ++selector) {
    EXPECT_EQ(utility.getCPU_FreqValue(selector), values[selector])
        << "value selector " << selector;
  }
  EXPECT_EQ(utility.getMaxFrequency(), CpufreqTree::kMaxFreq);
  EXPECT_EQ(utility.getCPU_FreqString(0), "acpi-cpufreq");
  EXPECT_EQ(utility.getGovernor(), "userspace");
  const char* const writeFiles[] = {"scaling_min_freq", "scaling_max_freq", "scaling_governor",
                                    "scaling_setspeed"};
  for (unsigned int selector = 0; selector < 4; ++selector) {
    utility.writeCPU_FreqValue(selector, "4242");
    // Only the first four characters are compared, so anything after the digits is left open here;
    // the setFrequency test checks the exact content.
    EXPECT_EQ(tree->Read(3, writeFiles[selector]).substr(0, 4), "4242")
        << "write selector " << selector;
  }
}

TEST(CPU_FrequencyUtility, EveryFailureRaisesItsText) {
  MOUNT_CPUFREQ_OR_SKIP(tree, kFourCores);
  const CPU_FrequencyUtility utility(0);
  const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  // Selectors 7, 4 and 2 have no file behind them, and the tree has only cpu0 to cpu3, so cpu64
  // does not exist. The read of scaling_setspeed fails because the fixture creates that file
  // empty; a case that filled it earlier in the list would break this one.
  const struct {
    std::function<void()> action;
    std::string type;
    std::string text;
  } cases[] = {
      {[&] { utility.getCPU_FreqValue(7); }, "runtime_error", "Invalid value selection 7."},
      {[&] { utility.writeCPU_FreqValue(4, "1"); }, "invalid_argument",
       "Invalid write selection 4."},
      {[&] { utility.getCPU_FreqString(2); }, "invalid_argument", "Invalid string selection 2."},
      {[] { CPU_FrequencyUtility(64); }, "runtime_error",
       "Failed stat call on file \"/sys/devices/system/cpu/cpu64/\"."},
      {[&] { utility.readCPU_FreqFile("missing"); }, "runtime_error",
       "Failed to open file " + cpufreq + "missing."},
      {[&] { utility.writeCPU_FreqFile("missing", "1"); }, "runtime_error",
       "Failed to open file " + cpufreq + "missing."},
      {[&] { utility.readCPU_FreqFile("scaling_setspeed"); }, "runtime_error",
       "Failed to read data from file " + cpufreq + "scaling_setspeed."},
      {[&] { utility.writeCPU_FreqFile("scaling_setspeed", ""); }, "runtime_error",
       "Failed to write data to file \"" + cpufreq + "scaling_setspeed\"."},
  };
  for (const auto& expected : cases) {
    EXPECT_EQ(Raised(expected.action), std::make_pair(expected.type, expected.text));
  }
}

TEST(CPU_FrequencyUtility, SetFrequencyWritesTheDigitsAndWaits) {
  MOUNT_CPUFREQ_OR_SKIP(tree, kFourCores);
  const CPU_FrequencyUtility utility(1);
  tree->Write(1, "scaling_setspeed", "");
  const auto start = std::chrono::steady_clock::now();
  utility.setFrequency(800000);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // The whole content is compared: six digits with no newline after them.
  EXPECT_EQ(tree->Read(1, "scaling_setspeed"), "800000");
}

TEST(CPU_FrequencyUtility, DestructionRestoresGovernorAndFrequency) {
  std::vector<FixtureCore> cores = kFourCores;
  cores[2].governor = "schedutil";
  MOUNT_CPUFREQ_OR_SKIP(tree, cores);
  {
    // The inner block destroys the utility while the tree is still mounted, so the restored values
    // can be read afterwards.
    const CPU_FrequencyUtility utility(2);
    EXPECT_EQ(tree->Read(2, "scaling_governor"), "userspace\n");
    utility.setToMinFrequency();
    EXPECT_EQ(tree->Read(2, "scaling_setspeed"), std::to_string(CpufreqTree::kMinFreq));
  }
  EXPECT_EQ(tree->Read(2, "scaling_governor"), "schedutil\n");
  // The restored frequency is kCurFreq, the cpuinfo_cur_freq value; scaling_cur_freq would have
  // given kCurFreq + 1.
  EXPECT_EQ(tree->Read(2, "scaling_setspeed"), std::to_string(CpufreqTree::kCurFreq));
}

TEST(CPU_FrequencyUtility, AFailedConstructionLeavesTheGovernorAsItWas) {
  std::vector<FixtureCore> cores = kFourCores;
  cores[1].curFreqReadable = false;
  MOUNT_CPUFREQ_OR_SKIP(tree, cores);
  // An object whose constructor throws never gets its own destructor call, so the governor cannot
  // depend on the destructor to put it back.
  EXPECT_EQ(Raised([] { CPU_FrequencyUtility(1); }).second,
            "Failed to open file /sys/devices/system/cpu/cpu1/cpufreq/cpuinfo_cur_freq.");
  EXPECT_EQ(tree->Read(1, "scaling_governor"), "powersave\n");
}

TEST(CPU_FrequencyUtility, CountsTheCoresTheKernelLists) {
  MOUNT_CPUFREQ_OR_SKIP(tree, kFourCores);
  // The mounted directory also holds a marker file next to cpu0 to cpu3, which must not be
  // counted.
  EXPECT_EQ(countCPU_Cores(), 4u);
}

// Runs `body` on a thread of its own, so the test's thread keeps its affinity.
template <typename Body>
void OnOwnThread(Body body) {
  // Joining before returning keeps objects captured by reference alive for the body. An exception
  // that escapes the body would terminate the process.
  std::thread(body).join();
}

TEST(ThreadPlacement, AMaskPinsToExactlyItsProcessors) {
  if (!CanRunOnFirstProcessors(3)) GTEST_SKIP() << "this process may not use processors 0 and 2";
  OnOwnThread([] {
    // 0x5 is binary 101, so bits 0 and 2 select processors 0 and 2 and leave out 1.
    EXPECT_TRUE(set_thread_affinity(0x5));
    cpu_set_t now;
    // Pid 0 means the calling thread, so this reads the mask of the thread just pinned.
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 2);
    EXPECT_TRUE(CPU_ISSET(0, &now) && CPU_ISSET(2, &now));
    EXPECT_FALSE(set_thread_affinity(0)) << "the kernel refuses an empty set";
  });
}

TEST(ThreadPlacement, AnInvalidCoreIsAnInvalidArgument) {
  OnOwnThread([] {
    // 1023 is the last index a cpu_set_t of 1024 bits can hold, while 5000 lies beyond it; both
    // must end in the same error.
    for (const unsigned long core : {1023ul, 5000ul}) {
      EXPECT_EQ(Raised([core] { assignCurrentThreadToCPU_Core(core); }),
                std::make_pair(std::string("invalid_argument"),
                               "Attempting to assign current thread to invalid core number " +
                                   std::to_string(core) + "."));
    }
    EXPECT_NO_THROW(assignCurrentThreadToCPU_Core(0));
  });
}

TEST(ThreadPlacement, ThreadTimeCountsWorkNotSleep) {
  const double beforeSleep = getThreadTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A wall clock would have advanced by at least 0.2 s here, far above the 0.05 s allowed.
  EXPECT_LT(getThreadTime() - beforeSleep, 0.05);
  // Busy until the thread's own clock has moved 0.2 s, or a generous wall-clock limit.
  const double beforeWork = getThreadTime();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // If the thread gets too little CPU time, the 20 s limit ends the loop and the check below fails
  // instead of the test hanging.
  while (getThreadTime() - beforeWork < 0.2 && std::chrono::steady_clock::now() < limit) {
  }
  EXPECT_GE(getThreadTime() - beforeWork, 0.2);
}

}  // namespace
