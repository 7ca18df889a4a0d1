// The scripted platform: every hardware answer comes from a platform file (docs/platform.md), so
// tests and demonstrations reach every path of every processor test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/qvsapi.h"
#include "qvscommon/platform/Platform.h"

namespace qvs {

struct PlatformScript;

struct MsrWrite {
  std::uint32_t processor;
  std::uint32_t msr;
  std::uint32_t low;
  std::uint32_t high;
  bool succeeded;
};

struct AffinityRequest {
  std::uint32_t mask;  // 0 for a processor above 31, asked for by its number
  bool succeeded;
  int processor;  // the processor asked for by its number, else -1
};

class QVS_API ScriptedPlatform : public Platform {
 public:
  explicit ScriptedPlatform(PlatformScript script);
  ~ScriptedPlatform() override;

  bool ReadMsr(std::uint32_t msr, std::uint32_t& low, std::uint32_t& high,
               std::uint32_t processor) override;
  bool WriteMsr(std::uint32_t msr, std::uint32_t low, std::uint32_t high,
                std::uint32_t processor) override;
  std::uint32_t PciConfigDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                               std::uint8_t reg) override;
  std::uint8_t PortIn(std::uint16_t port) override;
  bool CmosTime(dvmCMOS::CMOSTime& time) override;
  std::string SmbiosXml() override;

  std::uint32_t CpuAvailMask() override;
  std::uint32_t TaskAffinity() override;
  bool SetTaskAffinity(std::uint32_t mask) override;
  int CurrentCpu() override;
  bool SetTaskAffinityToProcessor(std::uint32_t processor) override;
  bool AffinityAvailable() override;
  std::vector<dvmProcessorPackage> ProcessorPackages() override;
  bool RoutineFault(std::uint32_t processor) override;

  bool HyperthreadingEnabled() override;
  bool HealthAvailable() override;
  bool Factory() override;
  bool DiagsCD() override;
  DataRepository& Sensors() override;
  dvmHardwareAccess Access(dvmHardware hardware, std::uint32_t package) override;

  std::string Describe() const override;

  // Every MSR write so far, failed ones included, in the order they were made.
  std::vector<MsrWrite> MsrWrites() const;
  // Every dvmSetTaskAffinity so far, from any thread, refused ones included, in order.
  std::vector<AffinityRequest> AffinityRequests() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Reads the platform file; throws QvsError naming the file and the fault when it is broken.
QVS_API std::unique_ptr<ScriptedPlatform> LoadScriptedPlatform(const std::string& path);

}  // namespace qvs
