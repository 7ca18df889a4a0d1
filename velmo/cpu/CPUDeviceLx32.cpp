/*
 * Supplies the concrete processor device that can be registered, copied and given its tests. A
 * table pairs each test's factory with a condition, and AddSupportedTests walks it, creating the
 * tests that apply and passing them to AddNewTest of the base. Copying and persistence add nothing
 * to what CPUDevice does.
 */
#include <vector>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "framework/Test.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/CacheTest.h"
#include "processor_tests/InstructionTest.h"
#include "processor_tests/McaTest.h"
#include "processor_tests/PowerStateTest.h"
#include "processor_tests/ProcTemperatureTest.h"
#include "processor_tests/RealTimeClockTest.h"
#include "processor_tests/RefreshTimerTest.h"
#include "processor_tests/SpeedTest.h"
#include "processor_tests/SplitPowerPlaneTest.h"
#include "processor_tests/StressTest.h"

VELMO_EXPORT ClassRegistrar<CPUDeviceLx32> CPUDeviceLx32ClassRegistrar;

namespace {

// One row per processor test, in the order the device attaches them.
struct SupportedTest {
  const char* trace;
  Test* (*create)(CPUDevice& device);
  bool (*attached)(const CPUDevice& device, bool catalog);
};

// Gives every test class a creator with the same signature, so that the table can hold plain
// function pointers.
template <typename T>
Test* Create(CPUDevice& device) {
  return new T(&device);
}

bool Always(const CPUDevice&, bool) { return true; }

// Compares with the exact short text "AMD", not with CPUID's "AuthenticAMD". The manufacturer is
// not persisted, so a fresh copy has it empty and qualifies only in a catalog.
bool InCatalogOrAmd(const CPUDevice& device, bool catalog) {
  return catalog || device.manufacturer == "AMD";
}

bool InCatalogOrWithHealthDriver(const CPUDevice&, bool catalog) {
  return catalog || dvmIsHealthAvailable();
}

// CacheSizeTest and TicTimerTest are never attached: they only come back from a state file.
const std::vector<SupportedTest>& SupportedTests() {
  static const std::vector<SupportedTest> tests = {
      {"CPU device: adding InstructionTest\n", Create<InstructionTest>, Always},
      {"CPU device: adding CacheTest\n", Create<CacheTest>, Always},
      {"CPU device: adding SpeedTest\n", Create<SpeedTest>, Always},
      {"CPU device: adding RealTimeClockTest\n", Create<RealTimeClockTest>, Always},
      {"CPU device: adding RefreshTimerTest\n", Create<RefreshTimerTest>, Always},
      {"CPU device: adding StressTest\n", Create<StressTest>, Always},
      {"CPU device: adding MCATest\n", Create<McaTest>, Always},
      {"CPU device: adding Power State Test\n", Create<PowerStateTest>, Always},
      {"CPU device: adding SplitPowerPlaneTest\n", Create<SplitPowerPlaneTest>, InCatalogOrAmd},
      {"CPU device: adding Processor Temperature Test \n", Create<ProcTemperatureTest>,
       InCatalogOrWithHealthDriver},
  };
  return tests;
}

}  // namespace

void CPUDeviceLx32::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  CPUDevice::ReadAndWrite(stream, dir, version);
}

// A null pointer or an object of another class fails the cast and leaves this device unchanged,
// without any report to the caller.
void CPUDeviceLx32::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const CPUDeviceLx32*>(other);
  if (source && source != this) CPUDevice::operator=(*source);
}

void CPUDeviceLx32::AddSupportedTests(XmlObject& element, bool catalog) {
  for (const SupportedTest& test : SupportedTests()) {
    // The condition is asked before create, so a test that does not apply is never constructed.
    if (!test.attached(*this, catalog)) continue;
    dbgprintf("%s", test.trace);
    AddNewTest(test.create(*this), element);
  }
}
