/*
 * Finds processor temperature sensors among the hwmon devices and reads them on demand. The
 * repository scans once, in its constructor: each coretemp or k10temp device is matched to a
 * processor number, which AddSensor encodes in the sensor's location code. The sensor list does
 * not change afterwards, so indexes and sensor pointers hold for the repository's lifetime. Only
 * the temperature is read anew, by ReadDegrees, which serves both GetProperties and
 * ReadTemperature.
 */
#include "qvscommon/platform/linux/HwmonSensors.h"

#include <algorithm>
#include <cstdio>

#include "qvscommon/platform/FileReading.h"

namespace qvs {

namespace {

const char* const kHwmonClass = "/sys/class/hwmon";
const char* const kPackageLabelPrefix = "Package id ";
constexpr std::uint32_t kProcessorZone = 3;
constexpr unsigned int kMaxInstance = 31;  // five bits of the location code
constexpr std::uint8_t kReadingValid = 0;

std::string ChannelFile(const std::string& device, int channel, const char* attribute) {
  return device + "/temp" + std::to_string(channel) + "_" + attribute;
}

// Only channels with a label file are considered, since the label is what tells a package sensor
// from the others.
std::vector<int> Channels(const HostFiles& files, const std::string& device) {
  return NumberedNames(files.List(device), "temp", "_label");
}

// The node of the northbridge function 3 (PCI 0000:00:18.3 + node) a k10temp device is bound to;
// a package of one node is processor `node`, as the processor tests address the northbridge.
std::optional<unsigned int> NorthbridgeNode(const HostFiles& files, const std::string& device) {
  const auto pciName = files.LinkName(device + "/device");
  if (!pciName) return std::nullopt;
  unsigned int domain = 0, bus = 0, slot = 0, function = 0;
  int consumed = 0;
  // %n stores how many characters were consumed and is not counted in the result of 4. Comparing
  // it with the length refuses names with trailing text, such as "0000:00:18.30".
  if (std::sscanf(pciName->c_str(), "%4x:%2x:%2x.%1x%n", &domain, &bus, &slot, &function,
                  &consumed) != 4 ||
      static_cast<std::size_t>(consumed) != pciName->size()) {
    return std::nullopt;
  }
  constexpr unsigned int kFirstNode = 0x18, kLastNode = 0x1F, kMiscFunction = 3;
  if (domain != 0 || bus != 0 || slot < kFirstNode || slot > kLastNode ||
      function != kMiscFunction) {
    return std::nullopt;
  }
  // For example, "0000:00:19.3" has slot 0x19 and gives node 1.
  return slot - kFirstNode;
}

}  // namespace

HwmonSensor::HwmonSensor(std::uint32_t locationCode, std::string inputPath,
                         const std::string& label, const std::string& driver)
    : locationCode_(locationCode),
      inputPath_(std::move(inputPath)),
      label_(label),
      driver_(driver) {}

std::optional<std::uint8_t> HwmonSensor::ReadDegrees() const {
  const auto text = ReadFileText(inputPath_);
  const auto millidegrees = text ? ParseDecimal(text->substr(0, text->find('\n'))) : std::nullopt;
  if (!millidegrees) return std::nullopt;
  // Adding 500 rounds to the nearest degree: 45499 gives 45 and 45500 gives 46.
  const long long degrees = (*millidegrees + 500) / 1000;
  return static_cast<std::uint8_t>(std::clamp(degrees, 0LL, 254LL));
}

Enumeration<PropertyData*> HwmonSensor::GetProperties() {
  const auto degrees = ReadDegrees();
  // A failed read still yields properties, with 255 as the temperature; ReadDegrees stops at 254
  // so that no real reading takes this value.
  const std::uint8_t temperature = degrees ? *degrees : 255;
  // The file is read before the lock is taken; the lock covers the creation of a set in its slot.
  // A set is never modified once stored, which is why pointers to its elements can be handed out.
  std::lock_guard<std::mutex> guard(lock_);
  std::unique_ptr<Properties>& properties = byTemperature_[temperature];
  if (!properties) {
    properties = std::make_unique<Properties>(Properties{
        {"Temperature", std::to_string(temperature)}, {"Label", label_}, {"Driver", driver_}});
  }
  std::vector<PropertyData*> elements;
  for (PropertyData& property : *properties) elements.push_back(&property);
  return Enumeration<PropertyData*>(std::move(elements));
}

HwmonRepository::HwmonRepository(const HostFiles& files) {
  unsigned int k10tempDevices = 0;
  for (int number : NumberedNames(files.List(kHwmonClass), "hwmon")) {
    const std::string device = std::string(kHwmonClass) + "/hwmon" + std::to_string(number);
    const std::string driver = files.Line(device + "/name").value_or("");
    if (driver == "coretemp") AddCoretempSensors(files, device);
    // The position advances for each k10temp device, even one that ends up without a sensor, so
    // later devices keep their place in the count.
    if (driver == "k10temp") AddK10tempSensor(files, device, k10tempDevices++);
  }
}

void HwmonRepository::AddCoretempSensors(const HostFiles& files, const std::string& device) {
  // Set before any channel is examined, so that a loaded driver without a usable label still
  // counts as present.
  driverPresent_ = true;
  for (int channel : Channels(files, device)) {
    const std::string label = files.Line(ChannelFile(device, channel, "label")).value_or("");
    // Passes over labels such as "Core 0", leaving the package reading.
    if (label.rfind(kPackageLabelPrefix, 0) != 0) continue;
    const auto package = ParseDecimal(label.substr(std::string(kPackageLabelPrefix).size()));
    if (!package || *package < 0) continue;
    AddSensor(files, static_cast<unsigned int>(*package), device, channel, label, "coretemp");
  }
}

// Tctl may carry a fan-control offset on some models; Tdie, where the driver has it, does not.
// `position` counts the k10temp devices before this one, the package when no node is found.
void HwmonRepository::AddK10tempSensor(const HostFiles& files, const std::string& device,
                                       unsigned int position) {
  driverPresent_ = true;
  int chosen = -1;
  std::string chosenLabel;
  for (int channel : Channels(files, device)) {
    const std::string label = files.Line(ChannelFile(device, channel, "label")).value_or("");
    // Tdie wins in either order: with Tctl on channel 1 and Tdie on channel 2, channel 2 replaces
    // channel 1, while a Tctl found after Tdie is ignored. Other labels are never chosen.
    if (label == "Tdie" || (label == "Tctl" && chosenLabel != "Tdie")) {
      chosen = channel;
      chosenLabel = label;
    }
  }
  if (chosen < 0) return;
  const unsigned int processor = NorthbridgeNode(files, device).value_or(position);
  AddSensor(files, processor, device, chosen, chosenLabel, "k10temp");
}

void HwmonRepository::AddSensor(const HostFiles& files, unsigned int processor,
                                const std::string& device, int channel, const std::string& label,
                                const std::string& driver) {
  if (processor + 1 > kMaxInstance) return;
  // The zone fills the low five bits and the instance, counted from 1, the bits above. Processor 0
  // gives 3 | 1 << 5 = 35 and processor 1 gives 67; processor 30 is the last whose instance fits.
  const std::uint32_t location = kProcessorZone | (processor + 1) << 5;
  sensors_.push_back(std::make_unique<HwmonSensor>(
      location, files.Path(ChannelFile(device, channel, "input")), label, driver));
}

unsigned int HwmonRepository::GetTemperatureSensorCount() {
  return static_cast<unsigned int>(sensors_.size());
}

TemperatureSensor* HwmonRepository::GetTemperatureSensor(unsigned int index) {
  return index < sensors_.size() ? sensors_[index].get() : nullptr;
}

bool HwmonRepository::ReadTemperature(unsigned int index, std::uint8_t& temperature,
                                      std::uint8_t& status) {
  if (index >= sensors_.size()) return false;
  const auto degrees = sensors_[index]->ReadDegrees();
  // On failure both outputs keep their old values; unlike GetProperties, no 255 is delivered.
  if (!degrees) return false;
  temperature = *degrees;
  status = kReadingValid;
  return true;
}

}  // namespace qvs
