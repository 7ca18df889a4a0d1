// A platform that passes every host operation to a real one (the scripted platform of a test) and
// makes one kind of operation fail on demand: its n-th call from the moment it is armed, or that
// call and every later one. Calls of each kind are counted, so a clean run tells how many calls a
// command makes and each of them can then be made to fail in turn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qvscommon/platform/Platform.h"

namespace faults {

// The host operations that can fail, each with the answer the host gives when it does.
enum class Operation {
  msrRead,       // dvmReadMsrByProcessor false
  msrWrite,      // dvmWriteMsrByProcessor false
  pciRead,       // dvmGetPciConfigDWORD all ones
  portRead,      // dvmIoportinb 0xFF
  cmosRead,      // GetCmosTime false
  sensorLookup,  // GetTemperatureSensor null
  sensorRead,    // ReadTemperature false
  affinitySet,   // dvmSetTaskAffinity refused
  affinityRead,  // dvmGetTaskAffinity 0
  availMask,     // dvmGetCpuAvailMask 0
  currentCpu,    // dvmGetCurrentCPU -1
  smbios,        // dvmGetSmbiosInfo gives the text chosen with SetSmbiosFailure
};
inline constexpr std::size_t kOperationCount = 12;
const char* NameOf(Operation operation);

class FaultPlatform : public qvs::Platform {
 public:
  // Over the scripted platform of the platform file `path`.
  explicit FaultPlatform(std::string path);
  ~FaultPlatform() override;

  // Reads the platform file `path` (in the folder of the first one), so that its sequences (CMOS
  // clock, ports, readings) start over: every run then meets the same machine. Only while no other
  // thread uses the platform.
  void Restart(const std::string& file);

  // From now on the `call`-th call (1-based) of `operation` fails, and with `persistent` every
  // later one too. Counting starts again.
  void Arm(Operation operation, unsigned int call, bool persistent);
  // No failures; counting starts again.
  void Disarm();
  unsigned int Calls(Operation operation) const;
  // What a failing dvmGetSmbiosInfo answers (empty, malformed or hostile XML).
  void SetSmbiosFailure(const std::string& text);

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
  bool AffinityAvailable() override;
  std::vector<dvmProcessorPackage> ProcessorPackages() override;
  bool HyperthreadingEnabled() override;
  bool HealthAvailable() override;
  bool Factory() override;
  bool DiagsCD() override;
  DataRepository& Sensors() override;
  std::string Describe() const override;

  // Counts a call of `operation` and tells whether it is to fail.
  bool Fails(Operation operation);

 private:
  class Repository;
  std::string path_;
  std::unique_ptr<qvs::Platform> inner_;
  std::unique_ptr<Repository> sensors_;
  mutable std::mutex mutex_;
  std::array<unsigned int, kOperationCount> calls_{};
  bool armed_ = false;
  Operation operation_ = Operation::msrRead;
  unsigned int call_ = 0;
  bool persistent_ = false;
  std::string smbiosFailure_;
};

// Installs a FaultPlatform over the platform file `path` for the whole process and returns it; the
// library owns it until another platform is installed.
FaultPlatform& InstallFaultPlatform(const std::string& path);

}  // namespace faults
