// Control of one core's frequency through the kernel's cpufreq files, and the thread helpers that
// go with it: pinning the calling thread, its own CPU time and the number of cores the kernel
// lists. Every failure is a standard exception with a fixed English text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "processor_tests/cpufreq/FrequencyJournal.h"

// Takes over one core: switches its governor to "userspace" and puts governor and frequency back
// when destroyed. The destructor raises when that restore fails. While it holds the core, the
// core's entry in the frequency journal says what to put back should the process die first.
class CPU_FrequencyUtility {
 public:
  explicit CPU_FrequencyUtility(unsigned long core);
  CPU_FrequencyUtility(const CPU_FrequencyUtility&) = delete;
  CPU_FrequencyUtility& operator=(const CPU_FrequencyUtility&) = delete;
  virtual ~CPU_FrequencyUtility() noexcept(false);

  std::string cpuCorePath() const;
  bool cpuCoreExists() const;
  std::string readCPU_FreqFile(const std::string& name) const;
  void writeCPU_FreqFile(const std::string& name, const std::string& value) const;

  // Selectors: 0 cpuinfo_cur_freq, 1 cpuinfo_min_freq, 2 cpuinfo_max_freq, 3 scaling_cur_freq,
  // 4 scaling_min_freq, 5 scaling_max_freq, 6 stats/total_trans.
  unsigned long getCPU_FreqValue(unsigned int selector) const;
  // Selectors: 0 scaling_driver, 1 scaling_governor.
  std::string getCPU_FreqString(unsigned int selector) const;
  // Selectors: 0 scaling_min_freq, 1 scaling_max_freq, 2 scaling_governor, 3 scaling_setspeed.
  void writeCPU_FreqValue(unsigned int selector, const std::string& value) const;

  unsigned long getFrequency() const;
  unsigned long getMinFrequency() const;
  unsigned long getMaxFrequency() const;
  // Waits 250 ms after the write, so the core has switched when it returns.
  void setFrequency(unsigned long kHz) const;
  void setToMinFrequency() const;
  void setToMaxFrequency() const;
  std::string getGovernor() const;
  // Waits 250 ms after the write.
  void setGovernor(const std::string& name) const;

 private:
  // cpuinfo_cur_freq before anything changes; 0 when it cannot be read.
  unsigned long FrequencyBefore() const;

  unsigned long core;
  unsigned long savedFrequency = 0;
  std::string savedGovernor;
  std::unique_ptr<FrequencyJournal::Entry> journal;
};

// Puts one core back to `governor`, and first to `kHz` when the core still runs under the
// "userspace" governor and the frequency is known (not 0); each write waits 250 ms. Raises as the
// utility's writes do.
void restoreCPU_Core(unsigned long core, const std::string& governor, unsigned long kHz);

// Pins the calling thread to the processors whose bits are set (bit n is processor n); false when
// the kernel refuses, for example for an empty mask.
bool set_thread_affinity(std::uint32_t mask);
// Pins the calling thread to one core; raises std::invalid_argument for a core the kernel does not
// accept and std::runtime_error for any other refusal.
void assignCurrentThreadToCPU_Core(unsigned long core);
// The CPU time the calling thread has consumed, in seconds.
double getThreadTime();
// How many of cpu0, cpu1, ... the kernel lists, counting up to the first missing one.
unsigned int countCPU_Cores();
