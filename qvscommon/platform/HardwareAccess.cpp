/*
 * Builds the answers that say whether a hardware test can reach its device and, if not, what would
 * help. The builders fill four values in order: whether a check was made, whether the device is
 * reachable, what the test needs, and the remedy. SensorAccess works these out from a platform's
 * health flag and sensors; the other builders only phrase what their caller found.
 */
#include "qvscommon/platform/HardwareAccess.h"

#include "hostapi/DataRepository.h"
#include "qvscommon/platform/Platform.h"

namespace qvs {

namespace {

constexpr std::uint32_t kProcessorZone = 3;
// Compared as text because property values are strings; such a sensor counts as having no reading.
constexpr const char* kNoReading = "255";

// What would bring a missing device; the device files of the first three also need root.
const char* MissingRemedy(dvmHardware hardware) {
  switch (hardware) {
    case dvmHardware::msr:
      return "load the msr module";
    case dvmHardware::ioPorts:
    case dvmHardware::cmosClock:
      // Unreachable gives these two the ElsewhereRemedy text when they are missing, before it
      // would ask here.
      break;
    case dvmHardware::cpufreq:
      return "this machine offers no frequency control (virtual machines usually have none)";
    case dvmHardware::healthSensors:
      return "load the coretemp (Intel) or k10temp (AMD) module (virtual machines have no "
             "sensors)";
  }
  return "";
}

bool NeedsRoot(dvmHardware hardware) {
  return hardware == dvmHardware::msr || hardware == dvmHardware::ioPorts ||
         hardware == dvmHardware::cmosClock;
}

std::string SensorNeeds(std::uint32_t package) {
  return "a temperature sensor of package " + std::to_string(package);
}

// The sensor's "Temperature" property, empty when it has none.
std::string TemperatureOf(TemperatureSensor& sensor) {
  Enumeration<PropertyData*> properties = sensor.GetProperties();
  while (properties.HasMoreElements()) {
    const PropertyData* property = properties.NextElement();
    if (property && property->name == "Temperature") return property->value;
  }
  return "";
}

}  // namespace

dvmHardwareAccess Reachable(const std::string& needs) { return {true, true, needs, ""}; }

// The device files a container usually lacks: run elsewhere, and as root where it needs that.
std::string ElsewhereRemedy(dvmHardware hardware, bool permitted) {
  const char* where = hardware == dvmHardware::ioPorts ? "/dev/port" : "/dev/rtc0 or /dev/port";
  return std::string(permitted ? "run" : "run as root") + " where " + where +
         " exists (containers usually have none)";
}

dvmHardwareAccess Unreachable(dvmHardware hardware, const std::string& needs, bool present,
                              bool permitted) {
  if (!present && (hardware == dvmHardware::ioPorts || hardware == dvmHardware::cmosClock)) {
    return {true, false, needs, ElsewhereRemedy(hardware, permitted)};
  }
  std::string remedy;
  if (!present) remedy = MissingRemedy(hardware);
  // A missing device mentions root only if its kind needs it; a present one does whenever the user
  // may not use it. Without permission, a missing MSR device gives "load the msr module and run as
  // root", a present one just "run as root".
  if (!permitted && (present || NeedsRoot(hardware))) {
    remedy += remedy.empty() ? "run as root" : " and run as root";
  }
  return {true, false, needs, remedy};
}

dvmHardwareAccess RefusedToRoot(const std::string& needs) {
  return {true, false, needs,
          "refused even to root (a container without CAP_SYS_RAWIO, or the kernel's lockdown)"};
}

dvmHardwareAccess Unchecked(const std::string& needs, const std::string& why) {
  return {false, false, needs, why};
}

std::string MsrDevice(std::uint32_t processor) {
  return "/dev/cpu/" + std::to_string(processor) + "/msr";
}

std::string CpufreqDirectory(unsigned int core) {
  return "/sys/devices/system/cpu/cpu" + std::to_string(core) + "/cpufreq";
}

dvmHardwareAccess SensorAccess(Platform& platform, std::uint32_t package) {
  const std::string needs = SensorNeeds(package);
  if (!platform.HealthAvailable()) {
    // Passing permitted as true keeps root out of the remedy, which then names only the modules.
    return Unreachable(dvmHardware::healthSensors, needs, false, true);
  }
  DataRepository& sensors = platform.Sensors();
  const unsigned int count = sensors.GetTemperatureSensorCount();
  for (unsigned int index = 0; index < count; ++index) {
    TemperatureSensor* sensor = sensors.GetTemperatureSensor(index);
    if (!sensor) continue;
    const std::uint32_t location = sensor->GetLocationCode();
    // The low five bits are the zone, the next five the instance, which is the package number plus
    // one. For package 0 the location 0x23 matches: 0x23 & 0x1F is 3 and 0x23 >> 5 is 1.
    if ((location & 0x1F) != kProcessorZone || (location >> 5 & 0x1F) != package + 1) continue;
    const std::string temperature = TemperatureOf(*sensor);
    if (!temperature.empty() && temperature != kNoReading) return Reachable(needs);
    // The first sensor that matches the package decides; later ones are not tried.
    return {true, false, needs, "its sensor gives no reading"};
  }
  return {true, false, needs, "the sensor driver lists no sensor for this package"};
}

}  // namespace qvs
