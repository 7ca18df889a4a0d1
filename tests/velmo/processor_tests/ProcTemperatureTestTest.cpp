// The processor temperature test on scripted health sensors: the switches and their advertised
// defaults, the judgement of a fresh reading against the three thresholds, sensors that belong to
// other processors, health data that cannot be had (no sensor of the processor's own, no
// Temperature property, no valid reading), the factory-mode
// detail, and a repository of more sensors than an 8-bit counter can count.
#include <gtest/gtest.h>

#include <string>

#include "cpu/CPUDevice.h"
#include "hostapi/xmldef.h"
#include "processor_tests/ProcTemperatureTest.h"
#include "processor_tests/RunSupport.h"
#include "runtime/Deadline.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Drives ProcTemperatureTest with sensors written as XML and checks the error key, and in factory
// mode the detail, that comes back. The helpers build the sensor text, RunOn installs it as the
// platform for one run, and the cases vary the switches and readings. A run looks at a sensor
// twice: the Temperature property is a first reading that decides whether the sensor needs a
// closer look, and a fresh reading is then judged against the thresholds. The processor under test
// is number 0, whose sensor is instance 1 in zone 3.
const char* const kAllOff = "fancontrolthreshold='0' cautionthreshold='0' criticalthreshold='0'";
const char* const kCautionOnly =
    "fancontrolthreshold='0' cautionthreshold='1' criticalthreshold='0'";
const char* const kCriticalOnly =
    "fancontrolthreshold='0' cautionthreshold='0' criticalthreshold='1'";
const char* const kFanOnly = "fancontrolthreshold='1' cautionthreshold='0' criticalthreshold='0'";

const char* const kFan = "Processor temperature exceeds fan control threshold";
const char* const kCaution = "Processor temperature exceeds caution threshold";
const char* const kCritical = "Processor temperature exceeds critical threshold";
const char* const kNoData = "Failed to get the temperature data";

// A sensor of `instance` in zone 3 whose Temperature property is `first`, then fresh readings.
std::string Sensor(int instance, const std::string& first, const std::string& readings) {
  return "<sensor zone='3' instance='" + std::to_string(instance) +
         "'><property name='Label' value='Package'/><property name='Temperature' value='" + first +
         "'/>" + readings + "</sensor>";
}

// A sensor given no such element has no fresh reading to offer, which the cases use to show that
// none was asked for.
std::string Reading(int temperature) {
  return "<reading temperature='" + std::to_string(temperature) + "'/>";
}

// Processor 0's sensor reading 78 at first, then `fresh`.
std::string HotSensor(int fresh) { return Sensor(1, "78", Reading(fresh)); }

class ProcTemperatureTestFixture : public testing::Test {
 protected:
  Outcome RunOn(const std::string& sensors, const std::string& attributes,
                const std::string& platformAttributes = "health='true'") {
    // The platform is removed when this function returns, so the outcome is complete before the
    // sensors go away.
    const PlatformScope platform =
        PlatformScope::FromText("<platform " + platformAttributes + ">" + sensors + "</platform>");
    // One try only, so a sensor needs just one scripted fresh reading and a failure is not
    // repeated.
    return RunAsCommanded(test, "retries='0' " + attributes);
  }

  ComponentScope scope;
  CPUDeviceLx32 device{"PHYSICALCPU0"};
  ProcTemperatureTest test{&device};
};

TEST_F(ProcTemperatureTestFixture, FreshReadingIsJudgedByTheSwitchedOnThresholds) {
  struct Case {
    const char* what;
    const char* switches;
    int fresh;
    const char* key;  // empty: passes
  };
  // Each switch turns on its own threshold and the higher ones: with fan control alone, 78 gives
  // the fan error, 82 the caution error and 90 the critical one. Critical lies at 82.33, so 82
  // passes and 83 fails with kCriticalOnly. Caution already trips at 82, whereas fan control does
  // not trip at 77.
  const Case cases[] = {
      {"no switches given: caution on by default", "", 83, kCritical},
      {"no switches given: caution on by default", "", 82, kCaution},
      {"no switches given: fan control off by default", "", 79, ""},
      {"all given as 0", kAllOff, 95, ""},
      {"all given as 0", kAllOff, 254, ""},
      {"caution", kCautionOnly, 79, ""},
      {"caution", kCautionOnly, 82, kCaution},
      {"caution", kCautionOnly, 83, kCritical},
      {"critical only", kCriticalOnly, 82, ""},
      {"critical only", kCriticalOnly, 83, kCritical},
      {"fan control", kFanOnly, 78, kFan},
      {"fan control", kFanOnly, 82, kCaution},
      {"fan control", kFanOnly, 90, kCritical},
      {"fan control at the threshold", kFanOnly, 77, ""},
      {"a switch given as text other than 1 is off", "cautionthreshold='yes'", 83, ""},
      {"78 first, then a fresh 70", kFanOnly, 70, ""},
  };
  for (const Case& c : cases) {
    const Outcome run = RunOn(HotSensor(c.fresh), c.switches);
    const std::string what = std::string(c.what) + " at " + std::to_string(c.fresh);
    // The first character of an empty key is the terminating null, which selects the passed state.
    EXPECT_EQ(run.state, *c.key ? "failed" : "passed") << what;
    EXPECT_EQ(run.errorKey, c.key) << what;
    EXPECT_EQ(run.errorDetail, "") << what << ": the detail is for factory mode";
  }
}

TEST_F(ProcTemperatureTestFixture, SensorsThatDoNotCountAreSkipped) {
  struct Case {
    const char* what;
    std::string sensors;
  };
  // Each hot sensor here has no fresh reading: reaching for one would fail the run.
  const Case cases[] = {
      {"a first reading of 77", Sensor(1, "77", "")},
      {"other processors, another zone, instance 0",
       Sensor(2, "95", "") + Sensor(0, "95", "") +
           "<sensor zone='4' instance='1'><property name='Temperature' value='95'/></sensor>" +
           Sensor(1, "60", "")},
  };
  for (const Case& c : cases) {
    // With the critical threshold on, a 95 that was wrongly taken for this processor's would fail
    // the run. The second case also needs the cool sensor of instance 1, because a run that finds
    // no sensor of its own fails too.
    const Outcome run = RunOn(c.sensors, kCriticalOnly);
    EXPECT_EQ(run.state, "passed") << c.what << ": " << run.errorKey;
  }
}

TEST_F(ProcTemperatureTestFixture, HealthDataThatCannotBeHadFailsTheRun) {
  struct Case {
    const char* what;
    std::string sensors;
    std::string platformAttributes;
    const char* key;
  };
  // Missing data is an error in its own right. The sensor that cannot be had comes before a usable
  // one that would pass at 70, and still fails the run; a first reading of 255 fails even though a
  // fresh 60 is waiting.
  const Case cases[] = {
      {"no health driver", HotSensor(90), "health='false'", "Health driver is not available"},
      {"a sensor that cannot be had", "<sensor missing='true'/>" + HotSensor(70), "health='true'",
       kNoData},
      {"a failed fresh reading", Sensor(1, "90", "<reading fail='true'/>"), "health='true'",
       kNoData},
      {"a first reading of 255: no valid reading", Sensor(1, "255", Reading(60)), "health='true'",
       kNoData},
      {"zero sensors", "", "health='true'", kNoData},
      {"no sensor of its own", Sensor(2, "60", Reading(60)), "health='true'", kNoData},
      {"its sensor without a Temperature property",
       "<sensor zone='3' instance='1'><property name='Label' value='Package'/>" + Reading(60) +
           "</sensor>",
       "health='true'", kNoData},
  };
  for (const Case& c : cases) {
    // All thresholds are off, so a failure here can come only from the missing data, not from a
    // temperature.
    const Outcome run = RunOn(c.sensors, kAllOff, c.platformAttributes);
    EXPECT_EQ(run.state, "failed") << c.what;
    EXPECT_EQ(run.errorKey, c.key) << c.what;
  }
}

TEST_F(ProcTemperatureTestFixture, FactoryModeDetailNamesProcessorTemperatureAndThreshold) {
  struct Case {
    const char* switches;
    int fresh;
    const char* detail;
  };
  // The texts are compared whole, spacing included. The processor is counted from 1, so processor
  // 0 appears as cpu # 1, and the threshold named is the one that was tripped: 80 with fan control
  // on is above 77 but below 82.
  const Case cases[] = {
      {kCriticalOnly, 90,
       "Processor actual temperatureof cpu # 1=90C   exceedsProcessor temperature critical "
       "threshold82.33C"},
      {kCautionOnly, 82,
       "Processor actual temperatureof cpu # 1=82CexceedsProcessor temperature caution "
       "threshold82C"},
      {kFanOnly, 80,
       "Processor actual temperatureof cpu # 1=80CexceedsProcessor fan control threshold77C"},
  };
  for (const Case& c : cases) {
    // The factory attribute of the platform is what brings the detail out; without it the same
    // failures leave the detail empty.
    const Outcome run = RunOn(HotSensor(c.fresh), c.switches, "health='true' factory='true'");
    EXPECT_EQ(run.errorDetail, c.detail);
  }
}

TEST_F(ProcTemperatureTestFixture, ThreeHundredSensorsAreAllSeen) {
  std::string sensors;
  // These belong to another processor and have no fresh reading, so they only take up places ahead
  // of the one that matters.
  for (int i = 0; i < 299; ++i) sensors += Sensor(2, "60", "");
  sensors += HotSensor(90);  // index 299, beyond what an 8-bit counter reaches
  // An 8-bit index would wrap from 255 to 0 and never reach 300, so the deadline turns an endless
  // loop into a failure.
  const Outcome run = ReturnsWithin(std::chrono::seconds(10), "a run over 300 sensors",
                                    [&] { return RunOn(sensors, kCriticalOnly); });
  EXPECT_EQ(run.errorKey, kCritical);
}

TEST_F(ProcTemperatureTestFixture, WithoutHwmonSensorsThereIsNoHealthDriver) {
  const BareLinuxPlatform platform;
  // Called directly, because RunOn would install a scripted platform over the bare one. The error
  // is the same as for a scripted platform with health='false'.
  const Outcome run = RunAsCommanded(test);
  EXPECT_EQ(run.errorKey, "Health driver is not available");
}

TEST_F(ProcTemperatureTestFixture, DescriptionAdvertisesTheThreeSwitchesWithTheirDefaults) {
  XmlObject description(test.GetXmlString());
  std::vector<std::pair<std::string, std::string>> switches;
  for (const XmlObject& parameter : description.GetChildren()) {
    // Parameters of other types may be advertised as well; only the boolean ones are switches.
    if (parameter.GetAttributeValue(xmldef::type) != xmldef::bool_x) continue;
    switches.emplace_back(parameter.GetAttributeValue(xmldef::name),
                          parameter.GetAttributeValue(xmldef::defaultValue));
    EXPECT_EQ(parameter.GetAttributeValue(xmldef::caption),
              parameter.GetAttributeValue(xmldef::description));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"fancontrolthreshold", "0"}, {"cautionthreshold", "1"}, {"criticalthreshold", "0"}};
  // Comparing the whole list fixes the order as well as the defaults, and fails if a further
  // boolean parameter is advertised. Caution is the only one on, which matches the runs above that
  // give no switches.
  EXPECT_EQ(switches, expected);
  EXPECT_EQ(description.GetAttributeValue(xmldef::name), "proctemperatureTest");
}

}  // namespace
