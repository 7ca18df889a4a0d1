// Processor temperature sensors from the kernel's hwmon drivers: coretemp ("Package id N" is
// processor N) and k10temp (Tdie, else Tctl; one device per package, the package found through the
// northbridge function the device belongs to, else through the device's order).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/DataRepository.h"
#include "qvscommon/platform/linux/HostFiles.h"

namespace qvs {

class HwmonSensor : public TemperatureSensor {
 public:
  HwmonSensor(std::uint32_t locationCode, std::string inputPath, const std::string& label,
              const std::string& driver);

  std::uint32_t GetLocationCode() const override { return locationCode_; }
  // The properties with the "Temperature" read from the sensor file now. Each enumeration keeps
  // the values of its own moment, so threads walking one sensor's properties never share a value
  // that another one changes.
  Enumeration<PropertyData*> GetProperties() override;
  // Whole degrees Celsius, clamped to 0-254 (255 means "no reading" to the component).
  std::optional<std::uint8_t> ReadDegrees() const;

 private:
  using Properties = std::vector<PropertyData>;

  std::uint32_t locationCode_;
  std::string inputPath_;
  std::string label_;
  std::string driver_;
  std::mutex lock_;
  // One unchanging set of properties per temperature value, made when first asked for: an
  // enumeration's elements stay valid and unchanged as long as the sensor, in bounded memory.
  std::array<std::unique_ptr<Properties>, 256> byTemperature_;
};

class HwmonRepository : public DataRepository {
 public:
  explicit HwmonRepository(const HostFiles& files);

  // True when a coretemp or k10temp driver is loaded, whether or not it has a package sensor.
  bool DriverPresent() const { return driverPresent_; }

  unsigned int GetTemperatureSensorCount() override;
  TemperatureSensor* GetTemperatureSensor(unsigned int index) override;
  bool ReadTemperature(unsigned int index, std::uint8_t& temperature,
                       std::uint8_t& status) override;

 private:
  void AddCoretempSensors(const HostFiles& files, const std::string& device);
  void AddK10tempSensor(const HostFiles& files, const std::string& device, unsigned int position);
  void AddSensor(const HostFiles& files, unsigned int processor, const std::string& device,
                 int channel, const std::string& label, const std::string& driver);

  bool driverPresent_ = false;
  std::vector<std::unique_ptr<HwmonSensor>> sensors_;
};

}  // namespace qvs
