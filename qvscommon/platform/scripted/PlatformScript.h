// A platform file (docs/platform.md) read into plain data. Reading checks everything, so a
// broken file is rejected whole with an error naming the file, the line and the fault.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/DataRepository.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"

namespace qvs {

struct MsrScript {
  std::optional<std::uint32_t> processor;  // every processor when absent
  std::optional<std::uint32_t> address;    // every register when absent
  std::optional<std::uint64_t> value;
  bool failRead = false;
  bool failWrite = false;
};

struct PortScript {
  std::vector<std::uint8_t> values;
  bool repeat = true;  // after the last value: start again, or keep the last
};

struct SensorReading {
  std::uint8_t temperature = 0;
  std::uint8_t status = 0;
};

struct SensorScript {
  bool missing = false;
  std::uint32_t locationCode = 0;
  std::vector<PropertyData> properties;
  std::vector<std::optional<SensorReading>> readings;  // nothing = this reading fails
};

struct AffinityScript {
  bool available = true;
  std::uint32_t mask = 0x1;
  bool readable = true;
  bool settable = true;
  std::optional<int> currentCpu;
};

// Whether a device a hardware test needs is there and may be used (dvmCheckHardwareAccess).
struct AccessScript {
  dvmHardware hardware = dvmHardware::msr;
  std::optional<std::uint32_t> package;  // every package when absent
  bool present = true;
  bool permitted = true;
  bool checked = true;  // false: the platform cannot find out
};

struct PlatformScript {
  std::string file;
  bool factory = false;
  bool diagsCD = false;
  bool health = false;
  bool hyperthreading = false;
  std::optional<std::string> smbiosXml;
  std::vector<MsrScript> msrs;
  std::string msrLog;       // resolved path; empty when writes are not logged
  std::string affinityLog;  // resolved path; empty when pinning is not logged
  std::map<std::uint32_t, std::int32_t> packageOf;  // by processor; empty: each its own package
  // By processor: its instruction test fails on every n-th try there.
  std::map<std::uint32_t, std::uint32_t> routineFaults;
  std::map<std::uint32_t, std::uint32_t> pci;  // by PciKey
  std::map<std::uint16_t, PortScript> ports;
  std::vector<std::optional<dvmCMOS::CMOSTime>> cmosTimes;  // nothing = this read fails
  std::vector<SensorScript> sensors;
  AffinityScript affinity;
  std::vector<AccessScript> access;  // in file order; a later entry wins
};

std::uint32_t PciKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint8_t reg);

// Throws QvsError naming the file and the fault.
PlatformScript ReadPlatformScript(const std::string& path);

}  // namespace qvs
