// Power state test: takes over the frequency of every core the kernel lists, times the same
// integer workload on every core at its lowest and at its highest frequency (the CPU time of a
// thread pinned to the core, so waiting does not count), and passes when no core is faster at its
// lowest frequency than at its highest. Governor and frequency of every core are restored whether
// the run succeeds or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Test.h"

class CPUDevice;
class CPU_FrequencyUtility;

namespace detail {

// What one core's thread of runOnEachCore gets, and the error it leaves behind.
template <typename T>
struct ThreadUtilArguments {
  unsigned long core;
  void (*function)(unsigned long core, T* slot);
  T* slot;
  std::string error;  // empty, or the text of what the action raised
};

}  // namespace detail

// Runs function(core, &slots[core]) for every core at once, each on its own thread pinned to its
// core, and returns when all have finished. Raises std::invalid_argument when the slots do not
// match the core count and std::runtime_error with a report, core by core, of every failure.
// Defined for T = CPU_FrequencyUtility* and T = double.
template <typename T>
void runOnEachCore(void (*function)(unsigned long core, T* slot), std::vector<T>& slots);

class PowerStateTest : public Test {
 public:
  PowerStateTest();
  explicit PowerStateTest(CPUDevice* device);
  PowerStateTest(const PowerStateTest& other) = default;
  PowerStateTest& operator=(const PowerStateTest&) = delete;

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "PowerStateTest"; }
  Persistent* CreateCopy() const override { return new PowerStateTest(*this); }
  bool DoRun(XmlObject const& command) override;

  std::uint32_t coreCount;
};
