// Fuzzes the platform file. Decides: a file either loads or is refused with a QvsError naming the
// file and its fault; a platform that loads answers every host operation without crashing, and its
// SMBIOS XML parses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "hostapi/QvsError.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace {

// Built once per process, so each input overwrites the file of the one before.
const std::string path = fuzz::TemporaryPath(".platform.xml");

// Most answers are dropped, as reaching the end without a crash is the check. A QvsError thrown by
// an operation lands in the caller's catch and must name the file too.
void AskEverything(qvs::ScriptedPlatform& platform) {
  fuzz::RequireXml(platform.SmbiosXml(), "scripted SMBIOS XML");
  std::uint32_t low = 0, high = 0;
  for (std::uint32_t processor : {0u, 1u, 31u}) {
    for (std::uint32_t msr : {0x179u, 0x409u, 0xFFFFFFFFu}) {
      platform.ReadMsr(msr, low, high, processor);
      // Writes back what the read left in low and high; a read that sets neither leaves the values
      // of an earlier one, or the initial zeros.
      platform.WriteMsr(msr, low, high, processor);
    }
  }
  platform.PciConfigDword(0, 0x18, 3, 0x28);
  dvmCMOS::CMOSTime time{};
  for (int read = 0; read < 3; ++read) {
    platform.PortIn(0x61);
    platform.CmosTime(time);
  }
  DataRepository& sensors = platform.Sensors();
  const unsigned int count = sensors.GetTemperatureSensorCount();
  // The cap bounds the time one input can take: a count of 1000 still asks only indexes 0 to 63.
  for (unsigned int index = 0; index < count && index < 64; ++index) {
    if (TemperatureSensor* sensor = sensors.GetTemperatureSensor(index)) {
      sensor->GetLocationCode();
      sensor->GetProperties();
    }
    // Read even when the lookup gave null, so an index without a sensor is exercised as well.
    std::uint8_t temperature = 0, status = 0;
    sensors.ReadTemperature(index, temperature, status);
  }
  platform.SetTaskAffinity(platform.CpuAvailMask());
  platform.TaskAffinity();
  platform.CurrentCpu();
  platform.AffinityAvailable();
  platform.HyperthreadingEnabled();
  platform.HealthAvailable();
  platform.Factory();
  platform.DiagsCD();
  platform.MsrWrites();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile(path, data, size);
  try {
    auto platform = qvs::LoadScriptedPlatform(path);
    AskEverything(*platform);
  } catch (const QvsError& error) {
    // Only a QvsError counts as a refusal; another exception type escapes and ends the process as
    // a crash.
    if (error.GetText().find(path) == std::string::npos) {
      fuzz::Finding("a refused platform file is not named: " + error.GetText());
    }
  }
  return 0;
}
