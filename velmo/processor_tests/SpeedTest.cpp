/*
 * Measures the rate of a cycle counter over timed sleeps and compares it with the speed recorded
 * for the device. DoRun settles the threshold and pins the thread first, then calls SinglePass
 * three times. SinglePass takes the threshold from PercentError and all its readings through the
 * clocks member, so both must be set before it is called.
 */
#include "processor_tests/SpeedTest.h"

#include <cmath>
#include <cstdlib>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "cpu/cpuxml.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"
#include "processor_tests/ProcessorTestSteps.h"

VELMO_EXPORT ClassRegistrar<SpeedTest> SpeedTestClassRegistrar;

namespace {

constexpr int kPasses = 3;
constexpr int kMaxPercentError = 15;
constexpr unsigned int kPassMilliseconds = 1000;
// A sleep that returned this early says nothing about the counter's rate.
constexpr double kShortestPassSeconds = 0.75;

}  // namespace

SpeedTest::Clocks SpeedTest::ProcessorClocks() {
  return {cpuUtilReadTSC, TickTimer::GetCurrentTimeInTicks, SleepMS};
}

SpeedTest::SpeedTest(CPUDevice* owner) : Test(cpuxml::speedTest, owner) {
  caption = Translate("Speed Test");
  description =
      Translate("This test verifies that the processor is running at the correct clock speed");
  quick = true;
  complete = true;
  singleThread = true;
  fieldtest = true;
}

void SpeedTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
  persist::Number(stream, dir, PercentError);
}

void SpeedTest::CopyFromPointer(Persistent const* other) { CopyTestFrom(*this, other); }

std::string SpeedTest::GetXmlString() const {
  XmlObject element(Test::GetXmlString());
  // The default shown here, "10", is a separate literal from the initial value of PercentError in
  // the class; change the two together.
  element.AddObject(IntegerParameterElement(
      cpuxml::percentError, Translate("Percent threshold"),
      Translate("Percentage of variation allowed to pass test"), 0, kMaxPercentError, "10"));
  return element.GetXmlString();
}

bool SpeedTest::SinglePass(double expectedMHz, double* measuredMHz) {
  const double threshold = PercentError / 100.0;
  // Counter before ticks, at both ends: the two intervals are shifted by the same one call and so
  // cover nearly the same time.
  const std::uint64_t counterStart = clocks.counter();
  const std::uint64_t ticksStart = clocks.ticks();
  clocks.sleep(kPassMilliseconds);
  const std::uint64_t counterEnd = clocks.counter();
  const std::uint64_t ticksEnd = clocks.ticks();

  const double seconds = static_cast<double>(ticksEnd - ticksStart) /
                         static_cast<double>(TickTimer::ms_ticksPerSecond);
  dbgprintf("ActualMs: %f tscStart: 0x%016llx tscEnd: 0x%016llx\n", seconds,
            static_cast<unsigned long long>(counterStart),
            static_cast<unsigned long long>(counterEnd));
  // 1.0 means 100 percent off. The largest threshold is 0.15, so a pass that leaves this value in
  // place fails whatever the setting.
  double difference = 1.0;
  // The first condition also keeps the unsigned subtraction below from wrapping, the second keeps
  // the divisor well above zero.
  if (counterEnd <= counterStart || seconds <= kShortestPassSeconds) {
    *measuredMHz = 0;
    dbgprintf("Alert!: Error sleeping for one second in SpeedTest::SinglePass(...)\n");
  } else {
    *measuredMHz = static_cast<double>(counterEnd - counterStart) / seconds * 1e-6;
    // For example, 2,400,000,000 counts in 1.0 s give 2400 MHz; against an expected 2500 the
    // difference is 0.04, which passes at 10 percent.
    difference = std::fabs(*measuredMHz - expectedMHz) / expectedMHz;
  }
  dbgprintf("Measured: %f, speed difference: %f, threshold: %f\n", *measuredMHz, difference,
            threshold);
  return difference < threshold;
}

bool SpeedTest::DoRun(XmlObject const& command) {
  // Without the attribute, the current PercentError is used.
  const int percent = std::atoi(
      command.GetAttributeValue(cpuxml::percentError, strprintf("%d", PercentError)).c_str());
  // Checked before the assignment, so a rejected value leaves PercentError as it was.
  if (percent < 0 || percent > kMaxPercentError) {
    throw FrontendError(Translate("Parameter outside acceptable range"), "");
  }
  PercentError = percent;
  if (!PinToProcessor(*this, command)) return false;

  const int expectedMHz = ProcessorOf(*this)->speedMHz;
  bool allPassed = true;
  long long sumMHz = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    double measuredMHz = 0;
    // A failed pass does not end the loop, because the average below is taken over all the passes.
    if (!SinglePass(expectedMHz, &measuredMHz)) allPassed = false;
    sumMHz += std::llround(measuredMHz);
  }
  // For display only, as the verdict is made pass by pass. The division truncates: 2400, 2401 and
  // 2401 give 2400. A void pass adds 0 and pulls the average down.
  const long long averageMHz = sumMHz / kPasses;

  const bool factory = dvmIsFactory();
  if (factory) {
    SetOperationCaption(strprintf("%s=%lld mhz, %s=%d mhz", Translate("Actual Speed").c_str(),
                                  averageMHz, Translate("Expected Speed").c_str(), expectedMHz));
  }
  if (allPassed) return true;
  const std::string detail =
      factory ? strprintf("Actual Speed=%lldmhz, Expected Speed=%dmhz", averageMHz, expectedMHz)
              : std::string();
  throw QvsError("Cpu speed out of range", detail, "");
}
