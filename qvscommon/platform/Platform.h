// The one seam between the host library's dvm* functions and the machine: the Linux back end or a
// scripted platform. Selected at first use (QVS_PLATFORM names a platform file); tests may install
// their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/DataRepository.h"
#include "hostapi/HostFacts.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "hostapi/qvsapi.h"

namespace qvs {

class QVS_API Platform {
 public:
  virtual ~Platform();

  virtual bool ReadMsr(std::uint32_t msr, std::uint32_t& low, std::uint32_t& high,
                       std::uint32_t processor) = 0;
  virtual bool WriteMsr(std::uint32_t msr, std::uint32_t low, std::uint32_t high,
                        std::uint32_t processor) = 0;
  virtual std::uint32_t PciConfigDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                       std::uint8_t reg) = 0;
  virtual std::uint8_t PortIn(std::uint16_t port) = 0;
  virtual bool CmosTime(dvmCMOS::CMOSTime& time) = 0;
  virtual std::string SmbiosXml() = 0;

  virtual std::uint32_t CpuAvailMask() = 0;
  virtual std::uint32_t TaskAffinity() = 0;
  virtual bool SetTaskAffinity(std::uint32_t mask) = 0;
  virtual int CurrentCpu() = 0;
  // Through the 32-bit mask unless a back end reaches further.
  virtual bool SetTaskAffinityToProcessor(std::uint32_t processor);
  virtual bool AffinityAvailable() = 0;
  virtual std::vector<dvmProcessorPackage> ProcessorPackages() = 0;
  // Only a scripted platform scripts faults.
  virtual bool RoutineFault(std::uint32_t /*processor*/) { return false; }

  virtual bool HyperthreadingEnabled() = 0;
  virtual bool HealthAvailable() = 0;
  virtual bool Factory() = 0;
  virtual bool DiagsCD() = 0;
  virtual DataRepository& Sensors() = 0;
  // What the kernel says of the processor packages; nothing where the back end has no kernel view.
  virtual std::vector<dvmPackageFacts> PackageFacts() { return {}; }
  // Whether a hardware test could reach what it needs (dvmCheckHardwareAccess). The health
  // sensors are judged from HealthAvailable and Sensors; the device files only a back end knows,
  // so here they are unchecked.
  virtual dvmHardwareAccess Access(dvmHardware hardware, std::uint32_t package);

  // A one-line name of the back end for diagnostics ("linux", "scripted:<file>").
  virtual std::string Describe() const = 0;
  // Why the back end could not be set up; empty when it works.
  virtual std::string Fault() const { return ""; }
};

// The platform in force, chosen at first use: the scripted platform when QVS_PLATFORM names a file,
// otherwise the Linux back end. A broken platform file gives a platform that fails every call
// (every answer from the file would be wrong) and whose Fault() says why; the reason is written
// once to standard error. A library never ends the process that loaded it.
QVS_API Platform& CurrentPlatform();
// Replaces the platform in force (tests); returns the previous one.
QVS_API std::unique_ptr<Platform> InstallPlatform(std::unique_ptr<Platform> platform);

}  // namespace qvs
