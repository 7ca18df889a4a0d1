// The dvm* functions and GetCmosTime: each forwards to the platform in force and turns anything
// thrown (allocation failure, a broken back end) into the failure answer the function documents.
// A thread cancelled inside a call unwinds on through it.
#include "hostapi/dvm.h"

#include "hostapi/ForcedUnwind.h"
#include "hostapi/HostFacts.h"
#include "hostapi/Utilities.h"
#include "qvscommon/platform/Platform.h"
#include "qvscommon/platform/linux/HostFiles.h"

namespace {

// Looks up the platform inside the guarded call, so an exception during its selection also ends in
// the failure value. Result is deduced from the failure argument, which therefore sets the type of
// the answer. That value is built before the guarded part starts.
template <typename Result, typename Call>
Result Guarded(Result failure, Call call) {
  return UnlessForcedUnwind([&] { return call(qvs::CurrentPlatform()); }, [&] { return failure; });
}

}  // namespace

bool dvmReadMsrByProcessor(std::uint32_t msr, std::uint32_t* lowWord, std::uint32_t* highWord,
                           std::uint32_t processor) {
  // Both pointers are dereferenced in the call below, so a null one is refused before the platform
  // is asked.
  if (lowWord == nullptr || highWord == nullptr) return false;
  return Guarded(false, [&](qvs::Platform& platform) {
    return platform.ReadMsr(msr, *lowWord, *highWord, processor);
  });
}

bool dvmWriteMsrByProcessor(std::uint32_t msr, std::uint32_t lowWord, std::uint32_t highWord,
                            std::uint32_t processor) {
  return Guarded(false, [&](qvs::Platform& platform) {
    return platform.WriteMsr(msr, lowWord, highWord, processor);
  });
}

std::uint32_t dvmGetPciConfigDWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   std::uint8_t reg) {
  // A failed read looks the same as a read of an absent PCI device, which also gives all ones.
  return Guarded(0xFFFFFFFFu, [&](qvs::Platform& platform) {
    return platform.PciConfigDword(bus, device, function, reg);
  });
}

std::uint8_t dvmIoportinb(std::uint16_t port) {
  // Typed as a byte because Guarded takes its result type from here; a plain 0xFF would make it
  // int.
  return Guarded(std::uint8_t{0xFF},
                 [&](qvs::Platform& platform) { return platform.PortIn(port); });
}

std::string dvmGetSmbiosInfo() {
  // The failure text is short enough for the string's inline buffer, so building it cannot throw.
  return Guarded(std::string("<smbios/>"),
                 [](qvs::Platform& platform) { return platform.SmbiosXml(); });
}

std::vector<dvmPackageFacts> dvmGetPackageFacts() {
  // The base platform also answers with an empty list, so an empty result does not by itself mean
  // an error.
  return Guarded(std::vector<dvmPackageFacts>{},
                 [](qvs::Platform& platform) { return platform.PackageFacts(); });
}

std::uint32_t dvmGetCpuAvailMask() {
  // A mask of 0 names no processor, so a caller that loops over its bits does nothing after a
  // failure.
  return Guarded(0u, [](qvs::Platform& platform) { return platform.CpuAvailMask(); });
}

std::uint32_t dvmGetTaskAffinity() {
  return Guarded(0u, [](qvs::Platform& platform) { return platform.TaskAffinity(); });
}

bool dvmSetTaskAffinity(std::uint32_t mask) {
  return Guarded(false, [&](qvs::Platform& platform) { return platform.SetTaskAffinity(mask); });
}

int dvmGetCurrentCPU() {
  // Processor numbers start at 0, so the failure value has to be negative.
  return Guarded(-1, [](qvs::Platform& platform) { return platform.CurrentCpu(); });
}

bool dvmSetTaskAffinityToProcessor(std::uint32_t processor) {
  return Guarded(false, [&](qvs::Platform& platform) {
    // Left to the platform instead of building a mask here, because a back end may override it to
    // reach processors above 31.
    return platform.SetTaskAffinityToProcessor(processor);
  });
}

bool dvmCheckAffinityAvailability() {
  return Guarded(false, [](qvs::Platform& platform) { return platform.AffinityAvailable(); });
}

std::vector<dvmProcessorPackage> dvmGetProcessorPackages() {
  return Guarded(std::vector<dvmProcessorPackage>{},
                 [](qvs::Platform& platform) { return platform.ProcessorPackages(); });
}

bool dvmIsRoutineFaultScripted(std::uint32_t processor) {
  // A failure counts as no scripted fault, the same answer as the base platform gives.
  return Guarded(false, [&](qvs::Platform& platform) { return platform.RoutineFault(processor); });
}

bool dvmIsHyperthreadingEnabled() {
  return Guarded(false, [](qvs::Platform& platform) { return platform.HyperthreadingEnabled(); });
}

bool dvmIsHealthAvailable() {
  return Guarded(false, [](qvs::Platform& platform) { return platform.HealthAvailable(); });
}

bool dvmIsFactory() {
  return Guarded(false, [](qvs::Platform& platform) { return platform.Factory(); });
}

bool dvmIsDiagsCD() {
  return Guarded(false, [](qvs::Platform& platform) { return platform.DiagsCD(); });
}

bool GetCmosTime(dvmCMOS::CMOSTime& time) {
  // Use the time only after a true result; nothing here resets it when the call fails.
  return Guarded(false, [&](qvs::Platform& platform) { return platform.CmosTime(time); });
}

dvmPlatformStatus dvmGetPlatformStatus() {
  // The default status covers exceptions only. A platform file that failed to load is reported
  // through the call itself, as FailedPlatform returns its name and reason.
  return Guarded(dvmPlatformStatus{}, [](qvs::Platform& platform) {
    return dvmPlatformStatus{platform.Describe(), platform.Fault()};
  });
}

std::string dvmHostPath(const std::string& absolute) {
  return qvs::HostFiles::FromEnvironment().Path(absolute);
}

dvmHardwareAccess dvmCheckHardwareAccess(dvmHardware hardware, std::uint32_t package) {
  dvmHardwareAccess unknown;
  // Set before the guarded call, so the user gets a reason even when the check throws; the other
  // fields keep their defaults.
  unknown.remedy = "the platform failed while checking";
  return Guarded(unknown,
                 [&](qvs::Platform& platform) { return platform.Access(hardware, package); });
}
