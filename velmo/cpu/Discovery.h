// Processor discovery: one device per populated socket, from the SMBIOS processor and cache
// structures, CPUID and the affinity mask; fills LinearProcNumber from the operating system's
// processor topology.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Device.h"
#include "hostapi/XmlObject.h"

struct SMBIOS_CpuInfo {
  std::string Family;
  std::string Socket;
  std::string Manufacturer;
  std::uint16_t Speed = 0;
  bool SocketPopulated = false;
  std::uint32_t CpuidEax = 0;
  std::uint32_t CpuidEdx = 0;
  std::string ProcessorVersion;
  std::uint16_t ExternalClock = 0;
  std::uint16_t Stepping = 0;
  std::uint16_t cpuCoreCount = 0;
  std::uint16_t cpuCoreEnabled = 0;
  std::uint16_t cpuThreadCount = 0;
  std::vector<XmlObject> Caches;
};

// The topology that CPUID reports for the packages of this machine; a package whose SMBIOS record
// gives its own counts takes those instead.
struct CpuTopology {
  unsigned int coresPerPackage = 1;
  unsigned int logicalPerPackage = 1;
  unsigned int logicalPerCore = 1;
  bool multiCore = false;
  bool htSupported = false;
};

CpuTopology TopologyFromCpuid();
// Whether hyperthreading is on: the health driver says so, or without it every logical processor
// of every populated package can be scheduled.
bool HyperthreadingEnabled(const CpuTopology& topology, unsigned int populatedSockets);

// The index of the SMBIOS record being processed.
extern std::int32_t cpu_socket;

void CPUDiscovery(DeviceSet& devices);
void GetCPUSFromSMBIOS(std::vector<SMBIOS_CpuInfo>& list);
bool GetPatchCpuid(unsigned int signature);
// "%d MHz" up to 1000 MHz, above it GHz with two decimals, rounded to 10 MHz: 2394 is "2.39 Ghz".
std::string SpeedText(unsigned int megahertz);

namespace StringParseUtility {
// Reads an unsigned number in base 8, 10 or 16 into `value` and returns it; when nothing can be
// read, `value` keeps what it held.
template <typename Unsigned>
Unsigned StringToValue(const std::string& text, Unsigned& value, int base);
}  // namespace StringParseUtility
