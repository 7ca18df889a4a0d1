// The health data repository: temperature sensors with location codes, properties and readings.
// A host may hand in its own repository through setDataRepositoryProvider; otherwise the platform's
// sensors are used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/qvsapi.h"

struct PropertyData {
  std::string name;
  std::string value;
};

// A forward walk over a snapshot of elements.
template <typename T>
class Enumeration {
 public:
  explicit Enumeration(std::vector<T> elements) : elements_(std::move(elements)) {}
  bool HasMoreElements() const { return next_ < elements_.size(); }
  T NextElement() { return HasMoreElements() ? elements_[next_++] : T(); }

 private:
  std::vector<T> elements_;
  std::size_t next_ = 0;
};

class QVS_API TemperatureSensor {
 public:
  virtual ~TemperatureSensor();
  // Bits 4-0 the zone (3 is a processor), bits 9-5 the instance.
  virtual std::uint32_t GetLocationCode() const = 0;
  // The elements stay valid as long as the sensor.
  virtual Enumeration<PropertyData*> GetProperties() = 0;
};

class QVS_API DataRepository {
 public:
  virtual ~DataRepository();
  virtual unsigned int GetTemperatureSensorCount() = 0;
  // Null when the sensor cannot be had; the repository keeps ownership.
  virtual TemperatureSensor* GetTemperatureSensor(unsigned int index) = 0;
  // A fresh reading in degrees Celsius and a status byte; false when it cannot be had.
  virtual bool ReadTemperature(unsigned int index, std::uint8_t& temperature,
                               std::uint8_t& status) = 0;
};

using DataRepositoryProvider = DataRepository* (*)();

QVS_API void setDataRepositoryProvider(DataRepositoryProvider provider);
// The provider's repository, or the platform's when no provider was set or it returned null.
QVS_API DataRepository* getFacade();
