/*
 * Collects what the reports say about the machine: host and kernel names, machine id, hypervisor
 * and processor packages. ReadEnvironment brings it together; for the packages it starts from the
 * firmware's SMBIOS sockets and lays the kernel's facts over them by position. A fact that cannot
 * be had stays an empty optional and does not fail the whole. The remaining functions format a
 * time, name a package for messages or find the package of a processor.
 */
#include "Environment.h"

#include <cpuid.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <pugixml.hpp>

#include "Commands.h"
#include "Identity.h"
#include "Xml.h"
#include "hostapi/HostFacts.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"

namespace qvsdiag {

namespace {

constexpr unsigned kHypervisorPresentBit = 1u << 31;  // CPUID leaf 1 ECX
constexpr unsigned kHypervisorLeaf = 0x40000000;
// SMBIOS structure type 4 describes a processor; kept as text because it is compared with an
// attribute's value.
constexpr const char* kProcessorStructure = "4";

// Turns empty text into nothing, so that an absent fact is not reported as an empty one.
std::optional<std::string> Stated(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The machine id is 32 lower-case hexadecimal digits; anything else is no id.
std::optional<std::string> MachineId() {
  std::ifstream file("/etc/machine-id");
  std::string id;
  // getline drops the line end, so the size counts only the id itself. A missing or empty file
  // ends here too.
  if (!std::getline(file, id) || id.size() != 32) return std::nullopt;
  const bool hex = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex ? std::optional<std::string>(id) : std::nullopt;
}

// __get_cpuid returns 0 when the processor does not offer leaf 1, which then counts as no
// hypervisor.
bool HypervisorPresent() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & kHypervisorPresentBit) != 0;
}

// Leaf 0x40000000 exists only under a hypervisor; its vendor text is in EBX, ECX, EDX.
std::optional<std::string> HypervisorVendor() {
  unsigned registers[3] = {};
  unsigned eax = 0;
  // The unchecked macro is needed: __get_cpuid compares the leaf with the highest basic one and
  // would refuse 0x40000000. Call this only after HypervisorPresent has said yes.
  __cpuid(kHypervisorLeaf, eax, registers[0], registers[1], registers[2]);
  std::string vendor(reinterpret_cast<const char*>(registers), sizeof registers);
  // Cuts the 12 bytes at the first zero byte: a vendor text of nine letters leaves three zeros,
  // which would otherwise fail the printable test.
  vendor = vendor.c_str();
  const bool printable =
      std::all_of(vendor.begin(), vendor.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  // Empty or blank text has no such position and gives no vendor. Otherwise the outer spaces go:
  // in "  ABC " the first letter is at 2 and the last at 4, so 3 characters are kept.
  const auto first = vendor.find_first_not_of(' ');
  if (!printable || first == std::string::npos) return std::nullopt;
  return vendor.substr(first, vendor.find_last_not_of(' ') - first + 1);
}

// In pugixml a missing child or attribute is a null handle whose value is the empty string, so an
// absent property reads as "" without any test.
std::string Property(pugi::xml_node structure, const char* name) {
  return structure.find_child_by_attribute(xml::property, xml::name, name)
      .attribute(xml::value)
      .value();
}

std::optional<std::string> OptionalProperty(pugi::xml_node structure, const char* name) {
  return Stated(Property(structure, name));
}

// The populated processor sockets of the SMBIOS data, in table order.
std::vector<Package> SmbiosPackages() {
  pugi::xml_document document;
  document.load_string(dvmGetSmbiosInfo().c_str());
  std::vector<Package> packages;
  for (pugi::xml_node structure : document.document_element().children(xml::structure)) {
    if (std::string(structure.attribute(xml::type).value()) != kProcessorStructure) continue;
    // Only an explicit "false" skips the socket; a structure that does not state the property
    // counts as populated.
    if (Property(structure, smbdef::socketPopulated) == "false") continue;
    // The index counts the sockets kept, not the table entries: if the first socket is empty, the
    // second gets index 0.
    Package package;
    package.index = static_cast<int>(packages.size());
    package.socket = OptionalProperty(structure, smbdef::socket);
    package.serialNumber = OptionalProperty(structure, smbdef::serialNumber);
    package.assetTag = OptionalProperty(structure, smbdef::assetTag);
    package.manufacturer = OptionalProperty(structure, smbdef::manufacturer);
    package.brand = OptionalProperty(structure, smbdef::processorVersion);
    const std::string signature = Property(structure, smbdef::cpuidStdLv1eax);
    char* end = nullptr;
    const unsigned long eax = std::strtoul(signature.c_str(), &end, 16);
    // The whole text must be one hexadecimal number other than zero: "906EA" is decoded, while
    // "906EAh" stops at the h and leaves family, model and stepping unset.
    if (!signature.empty() && *end == '\0' && eax != 0) {
      const Signature decoded = DecodeSignature(static_cast<std::uint32_t>(eax));
      package.family = decoded.family;
      package.model = decoded.model;
      package.stepping = decoded.stepping;
    }
    packages.push_back(package);
  }
  return packages;
}

// The kernel's facts win over the firmware's where both speak: they describe the processor as it
// runs, with the microcode loaded now.
void AddKernelFacts(Package& package, const dvmPackageFacts& facts) {
  package.vendor = Stated(facts.vendor);
  // Only a value the kernel gives replaces the firmware's, so a gap in its facts keeps what SMBIOS
  // said. Vendor, microcode and processors come from the kernel alone.
  if (facts.family) package.family = facts.family;
  if (facts.model) package.model = facts.model;
  if (facts.stepping) package.stepping = facts.stepping;
  if (!facts.brand.empty()) package.brand = facts.brand;
  package.microcode = Stated(facts.microcode);
  package.processors = facts.cpus;
}

// Pairs the i-th kernel package with the i-th populated socket. Sockets beyond the kernel's count
// keep their firmware facts and have no processors.
std::vector<Package> Packages() {
  std::vector<Package> packages = SmbiosPackages();
  const std::vector<dvmPackageFacts> kernel = dvmGetPackageFacts();
  for (std::size_t i = 0; i < kernel.size(); ++i) {
    // The list grows by at most one entry per pass, so i never gets past its size and the equality
    // test is enough. With one socket and two kernel packages, the second is appended with index
    // 1.
    if (i == packages.size()) {
      packages.emplace_back();
      packages.back().index = static_cast<int>(i);
    }
    AddKernelFacts(packages[i], kernel[i]);
  }
  return packages;
}

}  // namespace

// UTC with milliseconds: a count of 1500 splits into 1 second and 500 milliseconds and gives
// "1970-01-01T00:00:01.500Z".
std::string Rfc3339(WallClock::time_point time) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(milliseconds % 1000));
  return text;
}

// The component's version is handed in because nothing here talks to the component. If uname
// fails, host name and kernel release simply stay unset.
Environment ReadEnvironment(WallClock::time_point start,
                            const std::optional<std::string>& componentVersion) {
  Environment environment;
  environment.start = start;
  utsname names{};
  if (uname(&names) == 0) {
    environment.hostname = Stated(names.nodename);
    environment.kernelRelease = Stated(names.release);
  }
  environment.machineId = MachineId();
  environment.qvsdiagVersion = kProgramVersion;
  environment.componentVersion = componentVersion;
  environment.platform = dvmGetPlatformStatus().backEnd;
  environment.virtualised = HypervisorPresent();
  // Without a hypervisor the vendor leaf does not exist and its registers would mean nothing,
  // hence the condition.
  if (environment.virtualised) environment.hypervisorVendor = HypervisorVendor();
  environment.packages = Packages();
  return environment;
}

// Joins whichever parts there are: "A1" and "X" give "socket A1, X", an empty socket gives "X",
// and two empty texts give an empty string.
std::string PackageIdentityText(const std::string& socket, const std::string& version) {
  std::string identity = socket.empty() ? "" : "socket " + socket;
  if (!version.empty()) identity += (identity.empty() ? "" : ", ") + version;
  return identity;
}

// `index` counts populated sockets from 0, as Package::index does; one out of range gives an empty
// string. The SMBIOS data is read again on each call and the kernel's facts are not merged in, so
// the brand is the firmware's.
std::string FirmwarePackageIdentity(int index) {
  const std::vector<Package> packages = SmbiosPackages();
  if (index < 0 || index >= static_cast<int>(packages.size())) return "";
  const Package& package = packages[static_cast<std::size_t>(index)];
  return PackageIdentityText(package.socket.value_or(""), package.brand.value_or(""));
}

// The pointer leads into `environment` and is valid only while its package list is unchanged. It
// is null when no package lists the processor; packages known from the firmware alone list none.
const Package* PackageOfProcessor(const Environment& environment, int cpu) {
  for (const Package& package : environment.packages) {
    const auto& cpus = package.processors;
    if (std::find(cpus.begin(), cpus.end(), cpu) != cpus.end()) return &package;
  }
  return nullptr;
}

}  // namespace qvsdiag
