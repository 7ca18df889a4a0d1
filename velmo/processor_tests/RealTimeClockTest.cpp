#include "processor_tests/RealTimeClockTest.h"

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

bool RealTimeClockTest::DoRun(XmlObject const&) {
  if (!PinToProcessor(*this)) throw QvsError("Unable to select/run processor", "", "");
  const int start = ReadCmosSecondsOfDay();
  SleepMS(kWaitMilliseconds);
  int end = ReadCmosSecondsOfDay();
  if (end < start) end += kSecondsPerDay;
  if (end <= start) ClockDidNotUpdate();
  return true;
}
