#include "qvscommon/platform/linux/HwmonSensors.h"

#include <algorithm>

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

std::vector<int> Channels(const HostFiles& files, const std::string& device) {
  return NumberedNames(files.List(device), "temp", "_label");
}

}  // namespace

HwmonSensor::HwmonSensor(std::uint32_t locationCode, std::string inputPath,
                         const std::string& label, const std::string& driver)
    : locationCode_(locationCode),
      inputPath_(std::move(inputPath)),
      properties_{{"Temperature", ""}, {"Label", label}, {"Driver", driver}} {}

std::optional<std::uint8_t> HwmonSensor::ReadDegrees() const {
  const auto text = ReadFileText(inputPath_);
  const auto millidegrees = text ? ParseDecimal(text->substr(0, text->find('\n'))) : std::nullopt;
  if (!millidegrees) return std::nullopt;
  const long long degrees = (*millidegrees + 500) / 1000;
  return static_cast<std::uint8_t>(std::clamp(degrees, 0LL, 254LL));
}

Enumeration<PropertyData*> HwmonSensor::GetProperties() {
  const auto degrees = ReadDegrees();
  std::lock_guard<std::mutex> guard(lock_);
  properties_[0].value = std::to_string(degrees ? *degrees : 255);
  std::vector<PropertyData*> elements;
  for (PropertyData& property : properties_) elements.push_back(&property);
  return Enumeration<PropertyData*>(std::move(elements));
}

HwmonRepository::HwmonRepository(const HostFiles& files) {
  for (int number : NumberedNames(files.List(kHwmonClass), "hwmon")) {
    const std::string device = std::string(kHwmonClass) + "/hwmon" + std::to_string(number);
    const std::string driver = files.Line(device + "/name").value_or("");
    if (driver == "coretemp") AddCoretempSensors(files, device);
    if (driver == "k10temp") AddK10tempSensor(files, device);
  }
}

void HwmonRepository::AddCoretempSensors(const HostFiles& files, const std::string& device) {
  driverPresent_ = true;
  for (int channel : Channels(files, device)) {
    const std::string label = files.Line(ChannelFile(device, channel, "label")).value_or("");
    if (label.rfind(kPackageLabelPrefix, 0) != 0) continue;
    const auto package = ParseDecimal(label.substr(std::string(kPackageLabelPrefix).size()));
    if (!package || *package < 0) continue;
    AddSensor(files, static_cast<unsigned int>(*package), device, channel, label, "coretemp");
  }
}

// Tctl may carry a fan-control offset on some models; Tdie, where the driver has it, does not.
void HwmonRepository::AddK10tempSensor(const HostFiles& files, const std::string& device) {
  driverPresent_ = true;
  int chosen = -1;
  std::string chosenLabel;
  for (int channel : Channels(files, device)) {
    const std::string label = files.Line(ChannelFile(device, channel, "label")).value_or("");
    if (label == "Tdie" || (label == "Tctl" && chosenLabel != "Tdie")) {
      chosen = channel;
      chosenLabel = label;
    }
  }
  if (chosen >= 0) AddSensor(files, 0, device, chosen, chosenLabel, "k10temp");
}

void HwmonRepository::AddSensor(const HostFiles& files, unsigned int processor,
                                const std::string& device, int channel, const std::string& label,
                                const std::string& driver) {
  if (processor + 1 > kMaxInstance) return;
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
  if (!degrees) return false;
  temperature = *degrees;
  status = kReadingValid;
  return true;
}

}  // namespace qvs
