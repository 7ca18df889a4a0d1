/*
 * Picks the sensor repository callers get: the registered provider's if it returns one, else the
 * current platform's, else a shared empty one when the attempt throws.
 */
#include "hostapi/DataRepository.h"

#include <atomic>

#include "hostapi/ForcedUnwind.h"
#include "qvscommon/platform/Platform.h"

TemperatureSensor::~TemperatureSensor() = default;
DataRepository::~DataRepository() = default;

namespace {

std::atomic<DataRepositoryProvider> g_provider{nullptr};

// Answers when neither the host's provider nor the platform can: a repository without sensors.
class EmptyRepository : public DataRepository {
 public:
  unsigned int GetTemperatureSensorCount() override { return 0; }
  TemperatureSensor* GetTemperatureSensor(unsigned int) override { return nullptr; }
  bool ReadTemperature(unsigned int, std::uint8_t&, std::uint8_t&) override { return false; }
};

}  // namespace

void setDataRepositoryProvider(DataRepositoryProvider provider) { g_provider.store(provider); }

DataRepository* getFacade() {
  return UnlessForcedUnwind(
      []() -> DataRepository* {
        // Loaded once into a local, so a provider cleared by another thread cannot turn null
        // between the test and the call.
        if (DataRepositoryProvider provider = g_provider.load()) {
          if (DataRepository* repository = provider()) return repository;
        }
        return &qvs::CurrentPlatform().Sensors();
      },
      []() -> DataRepository* {
        // Static, so the pointer stays usable after this call returns.
        static EmptyRepository empty;
        return &empty;
      });
}
