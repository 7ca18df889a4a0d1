// The speed test: its decision rule on scripted counter and clock readings (threshold, void passes,
// averaging, factory-mode caption and detail, parameter range), its description and persisted
// field. Real runs on this processor are in MachineRunsTest.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "hostapi/xmldef.h"
#include "processor_tests/RunSupport.h"
#include "processor_tests/SpeedTest.h"
#include "support/PlatformScope.h"

namespace {

// One pass as the scripted counter and clock report it: the counter's rate and the time slept.
struct Pass {
  double mhz;
  double seconds = 1.0;
};

// The readings hold two entries per pass, start and end, and the two read positions advance
// independently of each other.
struct ScriptedClocks {
  std::vector<std::uint64_t> counter;
  std::vector<std::uint64_t> ticks;
  std::size_t counterReads = 0;
  std::size_t tickReads = 0;
  int sleeps = 0;
};

// Each pass reads the counter and the clock before and after its sleep.
std::shared_ptr<ScriptedClocks> Script(SpeedTest& test, const std::vector<Pass>& passes) {
  // The three lambdas share ownership of the script, so it stays alive in the test's clocks even
  // when the caller drops the returned pointer.
  auto script = std::make_shared<ScriptedClocks>();
  std::uint64_t counter = 1000000, ticks = 5000000000ull;
  for (const Pass& pass : passes) {
    script->counter.push_back(counter);
    // The counter advances by rate times time while the clock counts nanoseconds: 2400 MHz over
    // 0.5 seconds gives 1,200,000,000 counts and 500,000,000 ticks.
    counter += static_cast<std::uint64_t>(std::llround(pass.mhz * 1e6 * pass.seconds));
    script->counter.push_back(counter);
    script->ticks.push_back(ticks);
    ticks += static_cast<std::uint64_t>(std::llround(pass.seconds * 1e9));
    script->ticks.push_back(ticks);
    // A gap between passes makes each start reading differ from the end reading before it, so a
    // pass measured from the previous end would come out with other numbers.
    counter += 12345;
    ticks += 6789;
  }
  // A read past the script throws std::out_of_range from at(), so a test that measures more often
  // than scripted cannot go on with made-up values.
  test.clocks.counter = [script] { return script->counter.at(script->counterReads++); };
  test.clocks.ticks = [script] { return script->ticks.at(script->tickReads++); };
  test.clocks.sleep = [script](unsigned int) { ++script->sleeps; };
  return script;
}

struct Case {
  const char* what;
  // Empty where the run has to end before it measures anything.
  std::vector<Pass> passes;
  std::uint16_t expectedMHz;
  const char* attributes;
  const char* platform;
  const char* state;
  const char* errorKey;
  const char* errorDetail;
  const char* caption;
};

const char* const kOutOfRange = "Cpu speed out of range";
const char* const kFactory = "<platform factory='true'/>";
const char* const kPlain = "<platform/>";
// Linear processor 0, the device's, is not available for scheduling.
const char* const kUnpinnable = "<platform><affinity mask='0x2'/></platform>";
// Three passes without deviation from 2400, for cases where the expected speed, the percentage or
// the platform decides the verdict and not the measurement.
const std::vector<Pass> kExact = {{2400}, {2400}, {2400}};

TEST(SpeedTest, DecisionOnScriptedMeasurements) {
  // Each pass is judged alone, not by the average: 2400, 2700 and 2400 average 2500, only 100 off,
  // yet the run fails because 2700 is 300 off and ten percent of 2400 allows 240. At 15 percent
  // the limit is 360, so 2700 passes. A void pass still counts as 0 in the average: (2400 + 0 +
  // 2400) / 3 = 1600. In the first case the rounded speeds 2394, 2401 and 2400 sum to 7195, which
  // gives 2398 after the division by three.
  const Case cases[] = {
      {"within ten percent; the average is of the rounded speeds",
       {{2394.4}, {2401.2}, {2399.5}},
       2400,
       "",
       kFactory,
       "passed",
       "",
       "",
       "Actual Speed=2398 mhz, Expected Speed=2400 mhz"},
      {"one pass 12.5 percent off fails after all three",
       {{2400}, {2700}, {2400}},
       2400,
       "",
       kFactory,
       "failed",
       kOutOfRange,
       "Actual Speed=2500mhz, Expected Speed=2400mhz",
       "Actual Speed=2500 mhz, Expected Speed=2400 mhz"},
      {"outside factory mode: no caption, no detail",
       {{2400}, {2700}, {2400}},
       2400,
       "",
       kPlain,
       "failed",
       kOutOfRange,
       "",
       ""},
      {"a half-second sleep voids its pass (measured 0)",
       {{2400}, {2400, 0.5}, {2400}},
       2400,
       "",
       kFactory,
       "failed",
       kOutOfRange,
       "Actual Speed=1600mhz, Expected Speed=2400mhz",
       "Actual Speed=1600 mhz, Expected Speed=2400 mhz"},
      {"a counter that does not advance voids its pass",
       {{2400}, {0}, {2400}},
       2400,
       "",
       kPlain,
       "failed",
       kOutOfRange,
       "",
       ""},
      {"an unknown expected speed fails", kExact, 0, "", kPlain, "failed", kOutOfRange, "", ""},
      {"percent 0 fails even an exact pass", kExact, 2400, "percentError='0'", kPlain, "failed",
       kOutOfRange, "", ""},
      {"percent 15 lets 12.5 percent pass",
       {{2700}, {2700}, {2700}},
       2400,
       "percentError='15'",
       kPlain,
       "passed",
       "",
       "",
       ""},
      {"without affinity support it runs unpinned", kExact, 2400, "",
       "<platform><affinity available='false'/></platform>", "passed", "", "", ""},
      {"pinning refused fails without a pass",
       {},
       2400,
       "",
       kUnpinnable,
       "failed",
       "Missing Error Description",
       "",
       ""},
      {"percent 16 is refused before any pass",
       {},
       2400,
       "percentError='16'",
       kPlain,
       "failed",
       "Parameter outside acceptable range",
       "",
       ""},
      {"percent -1 is refused before any pass",
       {},
       2400,
       "percentError='-1'",
       kPlain,
       "failed",
       "Parameter outside acceptable range",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installed before the fixture, because the device is built against whatever platform is in
    // force at that moment.
    const PlatformScope platform = PlatformScope::FromText(c.platform);
    ProcessorFixture fixture;
    fixture.device.speedMHz = c.expectedMHz;
    SpeedTest test(&fixture.device);
    const auto script = Script(test, c.passes);
    const Outcome outcome = RunThroughFramework(test, c.attributes);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.errorKey, c.errorKey);
    EXPECT_EQ(outcome.errorDetail, c.errorDetail);
    EXPECT_EQ(test.operationCaption, c.caption);
    // One sleep per scripted pass shows both that a bad pass does not cut the run short and that
    // refused runs, which have no passes, never get as far as measuring.
    EXPECT_EQ(script->sleeps, static_cast<int>(c.passes.size())) << "every pass, and only they";
    // Compares pointers, not text, which works because the case stores the kUnpinnable constant
    // itself.
    EXPECT_EQ(outcome.output, c.platform == kUnpinnable ? "Unable to select/run processor\n" : "");
  }
}

TEST(SpeedTest, AcceptedPercentBecomesTheTestsOwn) {
  const PlatformScope platform = PlatformScope::FromText(kPlain);
  ProcessorFixture fixture;
  fixture.device.speedMHz = 2400;
  SpeedTest test(&fixture.device);
  Script(test, kExact);
  EXPECT_EQ(RunThroughFramework(test, "percentError='15'").state, "passed");
  EXPECT_EQ(test.PercentError, 15);
  // With an empty script the second run has no reading to use, so the percentage must be refused
  // before the first pass.
  Script(test, {});
  // The verdict is left unchecked here; what counts is that the 15 accepted by the first run is
  // still in place.
  RunThroughFramework(test, "percentError='99'");
  EXPECT_EQ(test.PercentError, 15) << "a refused value is not taken";
}

TEST(SpeedTest, DescriptionCarriesThePercentParameter) {
  const PlatformScope platform = PlatformScope::FromText(kPlain);
  ProcessorFixture fixture;
  XmlObject description(SpeedTest(&fixture.device).GetXmlString());
  EXPECT_EQ(description.GetAttributeValue(xmldef::name), "speedTest");
  EXPECT_EQ(description.GetAttributeValue(xmldef::caption), "Speed Test");
  for (const char* flag :
       {xmldef::quick, xmldef::complete, xmldef::singleThread, xmldef::fieldtest}) {
    EXPECT_EQ(description.GetAttributeValue(flag), "1") << flag;
  }
  for (const char* flag : {xmldef::interactive, xmldef::requiresMedia, xmldef::localOnly}) {
    EXPECT_EQ(description.GetAttributeValue(flag), "0") << flag;
  }
  const XmlObject* percent = nullptr;
  for (const XmlObject& child : description.GetChildren()) {
    if (child.GetAttributeValue(xmldef::name, "") == "percentError") percent = &child;
  }
  // Ends the test when the parameter is absent, since the lines below dereference the pointer.
  ASSERT_NE(percent, nullptr);
  EXPECT_EQ(percent->name, xmldef::parameter);
  EXPECT_EQ(percent->GetAttributeValue(xmldef::caption), "Percent threshold");
  EXPECT_EQ(percent->GetAttributeValue(xmldef::description),
            "Percentage of variation allowed to pass test");
  EXPECT_EQ(percent->GetAttributeValue(xmldef::type), xmldef::int_x);
  EXPECT_EQ(percent->GetAttributeValue(xmldef::min), "0");
  EXPECT_EQ(percent->GetAttributeValue(xmldef::max), "15");
  EXPECT_EQ(percent->GetAttributeValue(xmldef::defaultValue), "10");
  EXPECT_TRUE(SpeedTest().LocksDevice());
}

TEST(SpeedTest, PercentIsPersistedAfterTheTestFieldsAndCopied) {
  const PlatformScope platform = PlatformScope::FromText(kPlain);
  ProcessorFixture fixture;
  SpeedTest test(&fixture.device);
  // Differs from the default of 10 that the description gives, so a field lost in writing or
  // copying shows up as a wrong value.
  test.PercentError = 7;
  // Alone in the stream, without the device that would own it: a test's device field only refers
  // to a device read before, so it is written as none.
  test.device = nullptr;
  std::ostringstream bytes;
  {
    // The enclosing block destroys the writer before the bytes are taken, so nothing can be added
    // to the stream afterwards.
    optstream out(bytes);
    // Written through the base class pointer, as it is read back below, so the reader has to find
    // the class to create from the stream itself.
    out << static_cast<const Persistent*>(&test);
  }
  const std::string written = bytes.str();
  const std::int32_t seven = 7;
  // The last four bytes must be the percentage in this machine's byte order (07 00 00 00 on a
  // little-endian one), which pins it as the final field written.
  EXPECT_EQ(written.substr(written.size() - 4),
            std::string(reinterpret_cast<const char*>(&seven), 4));

  std::istringstream in(written);
  iptstream reader(in);
  Persistent* read = nullptr;
  reader >> read;
  // Takes ownership at once, so the object is deleted even if the cast below yields null and the
  // assertion leaves the test.
  std::unique_ptr<Persistent> owned(read);
  auto* back = dynamic_cast<SpeedTest*>(read);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->PercentError, 7);
  EXPECT_EQ(back->caption, "Speed Test");

  SpeedTest copy;
  copy.CopyFromPointer(&test);
  EXPECT_EQ(copy.PercentError, 7);
  std::unique_ptr<Persistent> created(test.CreateCopy());
  // The cast to a reference throws std::bad_cast if CreateCopy made an object of another class.
  EXPECT_EQ(dynamic_cast<SpeedTest&>(*created).PercentError, 7);
}

}  // namespace
