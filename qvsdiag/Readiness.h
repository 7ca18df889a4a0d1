// What each hardware test of the processor component needs of the machine, asked of the host
// library (dvmCheckHardwareAccess), so that "could not reach the hardware" is told apart from
// "the processor failed": run-all skips a test whose hardware is out of reach, run adds the reason
// to a failure, host-check lists it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/dvm.h"

namespace qvsdiag {

struct HardwareTest {
  const char* test;
  dvmHardware hardware;
  bool perPackage;  // what it needs belongs to the device's package (else to the machine)
};

// The component's tests that need more than the processor itself, in its test order.
const std::vector<HardwareTest>& HardwareTests();

// The package a processor device stands for: PHYSICALCPU1 is package 1; 0 for other names.
std::uint32_t PackageOfDevice(const std::string& device);

// What `test` on `device` needs and whether it can be had; nothing for a test that needs no more
// than the processor.
std::optional<dvmHardwareAccess> TestAccess(const std::string& device, const std::string& test);

// "needs /dev/cpu/0/msr: load the msr module and run as root".
std::string AccessReason(const dvmHardwareAccess& access);

// The reason `test` on `device` cannot reach its hardware; empty when it can, or when that could
// not be found out (then the test may as well run).
std::string UnreachableReason(const std::string& device, const std::string& test);

}  // namespace qvsdiag
