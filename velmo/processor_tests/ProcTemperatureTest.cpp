/*
 * Fails a processor whose health sensor reports too high a temperature. DoRun reads the switches
 * from the command, picks the processor's sensors by location code and screens each one's
 * "Temperature" property; only a value above the lowest threshold leads to a fresh reading, which
 * ExceededThreshold judges. The three Threshold constants serve the advertised parameters, the
 * defaults of absent switches and the comparison alike, so these cannot drift apart. Failures
 * leave as QvsError, and DoRun never returns false.
 */
#include "processor_tests/ProcTemperatureTest.h"

#include <cstdint>
#include <cstdlib>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/DataRepository.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<ProcTemperatureTest> ProcTemperatureTestClassRegistrar;

namespace {

constexpr std::uint32_t kProcessorZone = 3;
constexpr int kNoReading = 255;

// One threshold: its switch, its caption, its value as compared and as written in the detail, the
// unit text that follows the temperature in the detail, the failure message and the switch's
// advertised default.
struct Threshold {
  const char* switchName;
  const char* caption;
  // The number is compared and the text below is printed, so the two must be changed together.
  double degrees;
  const char* degreesText;
  const char* unitText;
  const char* message;
  bool defaultOn;
};

const Threshold kFanControl{cpuxml::fancontrolthreshold,
                            N_("Processor fan control threshold"),
                            77.0,
                            "77",
                            "C",
                            "Processor temperature exceeds fan control threshold",
                            false};
const Threshold kCaution{cpuxml::cautionthreshold,
                         N_("Processor temperature caution threshold"),
                         82.0,
                         "82",
                         "C",
                         "Processor temperature exceeds caution threshold",
                         true};
// Readings are whole degrees, so this threshold is first reached at 83; a reading of 82 still
// counts as caution.
const Threshold kCritical{cpuxml::criticalthreshold,
                          N_("Processor temperature critical threshold"),
                          82.33,
                          "82.33",
                          "C   ",
                          "Processor temperature exceeds critical threshold",
                          false};

struct Switches {
  bool fanControl;
  bool caution;
  bool critical;
};

// An absent switch takes the default the description advertises; a given one is on only as "1".
bool SwitchOn(const XmlObject& command, const Threshold& threshold) {
  // A command without any of the switches has only caution on: 81 degrees then passes and 82
  // fails.
  if (!command.HasAttribute(threshold.switchName)) return threshold.defaultOn;
  return command.GetAttributeValue(threshold.switchName) == "1";
}

Switches ReadSwitches(const XmlObject& command) {
  return {SwitchOn(command, kFanControl), SwitchOn(command, kCaution),
          SwitchOn(command, kCritical)};
}

// The threshold a temperature exceeds with the switches in force, or null.
const Threshold* ExceededThreshold(double temperature, const Switches& on) {
  // The temperature picks the band, and a switch covers its own band and those above it. With only
  // fan control on, 90 degrees is reported as critical; with only critical on, 82 degrees passes.
  if (temperature >= kCritical.degrees) {
    return on.fanControl || on.caution || on.critical ? &kCritical : nullptr;
  }
  if (temperature >= kCaution.degrees) return on.fanControl || on.caution ? &kCaution : nullptr;
  // Unlike the two comparisons above, this one is strict: 77 passes and 78 exceeds.
  if (temperature > kFanControl.degrees) return on.fanControl ? &kFanControl : nullptr;
  return nullptr;
}

[[noreturn]] void ThrowNoTemperatureData() {
  dbgprintf("Processor Temperature test:: GetTemperature failed\n");
  throw QvsError("Failed to get the temperature data", "", "");
}

[[noreturn]] void ThrowExceeded(const Threshold& threshold, unsigned int instance,
                                int temperature) {
  std::string detail;
  // The detail is filled in factory mode only and stays empty otherwise. Its number is the
  // sensor's instance, which counts from one, so processor 0 appears as cpu # 1.
  if (dvmIsFactory()) {
    detail = std::string("Processor actual temperature") + "of cpu # " + std::to_string(instance) +
             "=" + std::to_string(temperature) + threshold.unitText + "exceeds" +
             threshold.caption + threshold.degreesText + "C";
  }
  throw QvsError(threshold.message, detail, "");
}

// The sensor's "Temperature" property, or `previous` when it has none.
// The sensor's "Temperature" property in whole degrees; a sensor without one has no reading.
int TemperatureProperty(TemperatureSensor& sensor) {
  Enumeration<PropertyData*> properties = sensor.GetProperties();
  while (properties.HasMoreElements()) {
    const PropertyData* property = properties.NextElement();
    if (!property) continue;
    dbgprintf("name is %s \n", property->name.c_str());
    dbgprintf("value is %s\n", property->value.c_str());
    if (property->name != "Temperature") continue;
    dbgprintf("Temperature = %s\n", property->value.c_str());
    // strtol stops at the first character that is no digit, so "45.7" gives 45.
    const int degrees = static_cast<int>(std::strtol(property->value.c_str(), nullptr, 10));
    dbgprintf("real_temp_int =%d\n", degrees);
    return degrees;
  }
  // Reached when no property matched. The callee is marked noreturn, so no return value is needed
  // here.
  ThrowNoTemperatureData();
}

}  // namespace

ProcTemperatureTest::ProcTemperatureTest(CPUDevice* owner)
    : Test(cpuxml::ProcTemperatureTest, owner) {
  caption = Translate("Processor Temperature Test");
  description = Translate("Verify that the processor temperature is within threshold level");
  quick = true;
  complete = true;
  singleThread = true;
  fieldtest = true;
}

void ProcTemperatureTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  // The class has no fields of its own; the switches come with each command and are not stored.
  Test::ReadAndWrite(stream, dir, version);
}

void ProcTemperatureTest::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const ProcTemperatureTest*>(other);
  if (source && source != this) Test::operator=(*source);
}

std::string ProcTemperatureTest::GetXmlString() const {
  // The base class's description is parsed back into an object so that one parameter per switch
  // can be added to it.
  XmlObject element(Test::GetXmlString());
  for (const Threshold* threshold : {&kFanControl, &kCaution, &kCritical}) {
    AddXmlMode(element, threshold->switchName, threshold->caption, threshold->defaultOn);
  }
  return element.GetXmlString();
}

void ProcTemperatureTest::AddXmlMode(XmlObject& element, const std::string& switchName,
                                     const std::string& switchCaption, bool defaultOn) const {
  XmlObject parameter;
  parameter.name = xmldef::parameter;
  parameter.SetAttribute(xmldef::name, switchName);
  parameter.SetAttribute(xmldef::caption, Translate(switchCaption));
  parameter.SetAttribute(xmldef::description, Translate(switchCaption));
  parameter.SetAttribute(xmldef::type, xmldef::bool_x);
  // Written in the same "1" and "0" form that SwitchOn reads back from a command.
  parameter.SetAttribute(xmldef::defaultValue, defaultOn ? "1" : "0");
  element.AddObject(parameter);
}

bool ProcTemperatureTest::DoRun(XmlObject const& command) {
  // Needs a device to be set; one that is not a CPUDevice raises std::bad_cast.
  const std::int32_t processorNumber = dynamic_cast<CPUDevice&>(*device).processorNumber;
  dbgprintf("ProcessorNumber = %d\n", processorNumber);
  const Switches on = ReadSwitches(command);
  if (!dvmIsHealthAvailable()) {
    dbgprintf("Health driver is not avaialble\n");
    throw QvsError("Health driver is not available", "", "");
  }
  DataRepository* repository = getFacade();
  const unsigned int count = repository->GetTemperatureSensorCount();
  dbgprintf("tempcount = %d\n", count);
  bool ownSensorFound = false;
  for (unsigned int index = 0; index < count; ++index) {
    TemperatureSensor* sensor = repository->GetTemperatureSensor(index);
    if (!sensor) ThrowNoTemperatureData();
    const std::uint32_t location = sensor->GetLocationCode();
    // The low five bits hold the zone and the next five the instance. A code of 67 gives zone 67 &
    // 31 = 3 and instance 67 >> 5 = 2, which belongs to processor 1.
    const std::uint32_t zone = location & 0x1F;
    const std::uint32_t instance = (location >> 5) & 0x1F;
    dbgprintf("instance = %d, zonenumber = %d\n", instance, zone);
    // Instance 0 is ruled out explicitly, as it would otherwise match a processor number of -1.
    // The signed 64-bit type keeps the subtraction from wrapping.
    if (zone != kProcessorZone || instance == 0 ||
        static_cast<std::int64_t>(instance) - 1 != processorNumber) {
      continue;
    }
    dbgprintf("Found processor, processor number = %d \n", processorNumber);
    ownSensorFound = true;
    int temperature = TemperatureProperty(*sensor);
    dbgprintf("real_temp float=%.2f\n", static_cast<double>(temperature));
    dbgprintf("Threshold_Caution=%.2f, Threshold_Critical=%.2f, Threshold_FanControl=%.2f\n",
              kCaution.degrees, kCritical.degrees, kFanControl.degrees);
    // 255 is no valid reading: the sensor said nothing about the processor.
    if (temperature == kNoReading) ThrowNoTemperatureData();
    // No threshold lies below this one, so a second reading could not be needed. The loop goes on,
    // because the processor may have further sensors.
    if (temperature <= kFanControl.degrees) continue;
    std::uint8_t fresh = 0, status = 0;
    // The verdict rests on this new value alone, so a processor that has cooled to 77 or less
    // since the first reading passes.
    if (!repository->ReadTemperature(index, fresh, status)) ThrowNoTemperatureData();
    temperature = fresh;
    dbgprintf("re-check Processor Temperature:: %d\n", temperature);
    if (const Threshold* exceeded = ExceededThreshold(temperature, on)) {
      ThrowExceeded(*exceeded, instance, temperature);
    }
  }
  // A package without a sensor of its own was never measured.
  if (!ownSensorFound) ThrowNoTemperatureData();
  return true;
}
