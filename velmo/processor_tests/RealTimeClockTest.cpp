#include "processor_tests/RealTimeClockTest.h"

#include <chrono>
#include <cmath>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/ProcessorTestSteps.h"

VELMO_EXPORT ClassRegistrar<RealTimeClockTest> RealTimeClockTestClassRegistrar;

namespace {

constexpr unsigned int kWaitMilliseconds = 1500;
constexpr int kSecondsPerDay = 86400;
// Each read truncates to the clock's whole second, so an honest clock's advance lies within one
// second of the time that passed.
constexpr double kClockStepSeconds = 1.0;

[[noreturn]] void ClockDidNotUpdate() { throw QvsError("Unable to update CMOS time", "", ""); }

// Seconds since midnight of one CMOS reading.
int ReadCmosSecondsOfDay() {
  dvmCMOS::CMOSTime time{};
  if (!GetCmosTime(time)) ClockDidNotUpdate();
  return BCDToBinary(time.hours) * 3600 + BCDToBinary(time.minutes) * 60 +
         BCDToBinary(time.seconds);
}

}  // namespace

RealTimeClockTest::RealTimeClockTest(CPUDevice* owner) : Test(cpuxml::realTimeClockTest, owner) {
  caption = Translate("Real Time Clock");
  description = Translate("Verifies the operation of the systems Real Time Clock");
  quick = true;
  complete = true;
  fieldtest = true;
}

void RealTimeClockTest::CopyFromPointer(Persistent const* other) { CopyTestFrom(*this, other); }

bool RealTimeClockTest::DoRun(XmlObject const& command) {
  if (!PinToProcessor(*this, command)) throw QvsError("Unable to select/run processor", "", "");
  const auto before = std::chrono::steady_clock::now();
  const int start = ReadCmosSecondsOfDay();
  SleepMS(kWaitMilliseconds);
  const int end = ReadCmosSecondsOfDay();
  const std::chrono::duration<double> passed = std::chrono::steady_clock::now() - before;
  // A decrease is taken as midnight; a clock that went back or jumped then fails the comparison.
  const int advanced = end >= start ? end - start : end + kSecondsPerDay - start;
  dbgprintf("CMOS clock advanced %d s in %.3f s\n", advanced, passed.count());
  if (std::fabs(advanced - passed.count()) > kClockStepSeconds) ClockDidNotUpdate();
  return true;
}
