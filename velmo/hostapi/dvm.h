// Hardware and platform services. Every function goes through one platform chosen at first use: the
// Linux back end, or the scripted platform named by the environment variable QVS_PLATFORM.
// Failures are reported the way each function says; none of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/qvsapi.h"

// Model-specific registers; true on success.
QVS_API bool dvmReadMsrByProcessor(std::uint32_t msr, std::uint32_t* lowWord,
                                   std::uint32_t* highWord, std::uint32_t processor);
QVS_API bool dvmWriteMsrByProcessor(std::uint32_t msr, std::uint32_t lowWord,
                                    std::uint32_t highWord, std::uint32_t processor);
// `reg` is the index of the 32-bit register (byte offset / 4); all ones when it cannot be read.
QVS_API std::uint32_t dvmGetPciConfigDWORD(std::uint8_t bus, std::uint8_t device,
                                           std::uint8_t function, std::uint8_t reg);
// 0xFF when the port cannot be read.
QVS_API std::uint8_t dvmIoportinb(std::uint16_t port);
// The SMBIOS processor, cache and OEM patch structures as XML (docs/smbios.md).
QVS_API std::string dvmGetSmbiosInfo();

// Affinity masks cover logical processors 0..31.
QVS_API std::uint32_t dvmGetCpuAvailMask();
QVS_API std::uint32_t dvmGetTaskAffinity();  // 0 when it cannot be read
QVS_API bool dvmSetTaskAffinity(std::uint32_t mask);
QVS_API int dvmGetCurrentCPU();  // -1 when unknown
// Pins the calling thread to one logical processor by its number, above 31 too; false when the
// process could not be scheduled there when the platform was chosen, or the system refuses.
QVS_API bool dvmSetTaskAffinityToProcessor(std::uint32_t processor);
QVS_API bool dvmCheckAffinityAvailability();

// A logical processor as the operating system numbers it and the physical package it belongs to.
struct dvmProcessorPackage {
  std::uint32_t processor;
  std::int32_t package;
};
// Every online logical processor the operating system lists, in ascending processor number, with
// its package; empty when the topology cannot be read.
QVS_API std::vector<dvmProcessorPackage> dvmGetProcessorPackages();

// A fault scripted for testing hosts: true only on a scripted platform whose <routineFault> names
// the processor (on every n-th call for it), where the instruction test then fails as on a wrong
// MMX result and the stress worker on it as on a wrong quotient. Ask once per try. The Linux back
// end always answers false.
QVS_API bool dvmIsRoutineFaultScripted(std::uint32_t processor);

QVS_API bool dvmIsHyperthreadingEnabled();
QVS_API bool dvmIsHealthAvailable();
QVS_API bool dvmIsFactory();
QVS_API bool dvmIsDiagsCD();

// A path of this machine's file system as the Linux back end sees it: under the root that
// QVS_SYSROOT names (read at each call), so that tests can point it at a fixture tree. `absolute`
// begins with "/".
QVS_API std::string dvmHostPath(const std::string& absolute);

// The back end in force ("linux", "scripted:<file>") and, when it could not be set up, why. A
// back end with a fault gives every call its failure answer; its reason was written once to
// standard error when it was chosen.
struct dvmPlatformStatus {
  std::string backEnd;
  std::string fault;  // empty when the back end works
};
QVS_API dvmPlatformStatus dvmGetPlatformStatus();

// Whether a host can reach what a hardware test needs on this machine, so that it can tell "could
// not reach the hardware" from "the processor failed" before it runs the test.
enum class dvmHardware {
  msr,            // the MSR device of the package's first processor, readable and writable
  ioPorts,        // the I/O port device
  cmosClock,      // the battery-backed clock (the RTC driver or the CMOS ports)
  cpufreq,        // the frequency control files of every core, writable
  healthSensors,  // a temperature sensor of the package with a reading
};
struct dvmHardwareAccess {
  bool checked = false;  // false: the platform could not find out; `remedy` says why
  bool ready = false;
  std::string needs;   // what is needed, as a user would look for it ("/dev/cpu/0/msr")
  std::string remedy;  // what would make it ready ("load the msr module and run as root")
};
QVS_API dvmHardwareAccess dvmCheckHardwareAccess(dvmHardware hardware, std::uint32_t package);
