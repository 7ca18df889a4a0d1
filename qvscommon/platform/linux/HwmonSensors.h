// Processor temperature sensors from the kernel's hwmon drivers: coretemp ("Package id N" is
// processor N) and k10temp (Tdie, else Tctl, is processor 0).
#pragma once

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
  // Refreshes the "Temperature" property first, so it is as current as the sensor file; an
  // earlier enumeration of the same sensor sees the new value too.
  Enumeration<PropertyData*> GetProperties() override;
  // Whole degrees Celsius, clamped to 0-254 (255 means "no reading" to the component).
  std::optional<std::uint8_t> ReadDegrees() const;

 private:
  std::uint32_t locationCode_;
  std::string inputPath_;
  std::mutex lock_;
  std::vector<PropertyData> properties_;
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
  void AddK10tempSensor(const HostFiles& files, const std::string& device);
  void AddSensor(const HostFiles& files, unsigned int processor, const std::string& device,
                 int channel, const std::string& label, const std::string& driver);

  bool driverPresent_ = false;
  std::vector<std::unique_ptr<HwmonSensor>> sensors_;
};

}  // namespace qvs
