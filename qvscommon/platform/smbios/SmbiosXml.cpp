/*
 * Turns SMBIOS records into XML, one structure element for each record. The three record functions
 * start from Structure, which writes the identifying attributes, and then append properties
 * through small helpers that each settle one text form. An optional value that is absent yields no
 * property, while a string that is not optional is written even when empty, the processor status
 * excepted. No state is kept between calls, and the root and the structures are returned
 * separately, none of them added to another.
 */
#include "qvscommon/platform/smbios/SmbiosXml.h"

#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"

namespace qvs {

namespace {

constexpr std::uint16_t kSmbiosProcessor = 4;
constexpr std::uint16_t kSmbiosCache = 7;
constexpr std::uint16_t kSmbiosProcessorPatches = 199;

// The handle attribute has the same text as the cache handle properties, so a processor can be
// matched to its caches by comparing strings: handle 7 is 0x0007 in both places.
XmlObject Structure(std::uint16_t type, std::uint16_t handle) {
  XmlObject structure;
  structure.name = xmldef::structure;
  structure.SetAttribute(xmldef::type, type);
  structure.SetAttribute(smbdef::handle, HandleText(handle));
  return structure;
}

// The final false keeps AddProperty from adding its techDetail attribute to these properties.
void AddText(XmlObject& structure, const char* name, const char* caption, const std::string& text) {
  structure.AddProperty(name, caption, text, false);
}

// Zero is a value like any other and is written as "0"; just an empty optional leaves the property
// out. The template serves both the 16-bit processor fields and the wider cache level.
template <typename Number>
void AddDecimal(XmlObject& structure, const char* name, const char* caption,
                const std::optional<Number>& value) {
  if (value) AddText(structure, name, caption, std::to_string(*value));
}

// The text is padded to eight digits and, unlike a handle, has no prefix: 0x6F2 becomes 000006F2.
void AddHex(XmlObject& structure, const char* name, const char* caption,
            const std::optional<std::uint32_t>& value) {
  if (value) AddText(structure, name, caption, strprintf("%08X", static_cast<unsigned>(*value)));
}

void AddHandle(XmlObject& structure, const char* name, const char* caption,
               const std::optional<std::uint16_t>& handle) {
  if (handle) AddText(structure, name, caption, HandleText(*handle));
}

void AddCacheSize(XmlObject& structure, const char* name, const char* caption,
                  const std::optional<std::uint64_t>& kilobytes) {
  if (kilobytes) AddText(structure, name, caption, CacheSizeText(*kilobytes));
}

}  // namespace

std::string HandleText(std::uint16_t handle) {
  return strprintf("0x%04X", static_cast<unsigned>(handle));
}

std::string CacheSizeText(std::uint64_t kilobytes) {
  // Zero is a multiple of 1024 too and is kept out here so that it reads "0 KB". 2048 gives "2
  // MB", and 1536 stays "1536 KB".
  if (kilobytes != 0 && kilobytes % 1024 == 0) {
    return strprintf("%llu MB", static_cast<unsigned long long>(kilobytes / 1024));
  }
  return strprintf("%llu KB", static_cast<unsigned long long>(kilobytes));
}

XmlObject SmbiosRoot(const std::string& source, const std::string& version) {
  XmlObject root;
  root.name = smbdef::smbios;
  root.SetAttribute(smbdef::source, source);
  root.SetAttribute(smbdef::version, version);
  return root;
}

XmlObject ProcessorStructure(const ProcessorRecord& record) {
  XmlObject structure = Structure(kSmbiosProcessor, record.handle);
  AddText(structure, smbdef::socket, "Socket Designation", record.socket);
  AddText(structure, smbdef::family, "Processor Family", record.family);
  AddText(structure, smbdef::manufacturer, "Processor Manufacturer", record.manufacturer);
  AddHex(structure, smbdef::cpuidStdLv1eax, "Processor Signature", record.signature);
  AddHex(structure, smbdef::cpuidStdLv1edx, "Processor Feature Flags", record.features);
  AddText(structure, smbdef::processorVersion, "Processor Version", record.version);
  AddDecimal(structure, smbdef::externalClock, "External Clock (MHz)", record.externalClock);
  AddDecimal(structure, smbdef::maxSpeed, "Maximum Speed (MHz)", record.maxSpeed);
  AddDecimal(structure, smbdef::currentSpeed, "Current Speed (MHz)", record.currentSpeed);
  // This asks whether the state is known, not whether it is true: a socket known to be empty is
  // written as "false".
  if (record.populated) {
    AddText(structure, smbdef::socketPopulated, "Socket Populated",
            *record.populated ? "true" : "false");
  }
  if (!record.status.empty()) AddText(structure, smbdef::cpuStatus, "CPU Status", record.status);
  AddHandle(structure, smbdef::l1cache, "L1 Cache Handle", record.l1cache);
  AddHandle(structure, smbdef::l2cache, "L2 Cache Handle", record.l2cache);
  AddHandle(structure, smbdef::l3cache, "L3 Cache Handle", record.l3cache);
  AddDecimal(structure, smbdef::cpuCoreCount, "Core Count", record.coreCount);
  AddDecimal(structure, smbdef::cpuCoreEnabled, "Cores Enabled", record.coreEnabled);
  AddDecimal(structure, smbdef::cpuThreadCount, "Thread Count", record.threadCount);
  // An optional that holds an empty string still gives a property with an empty value, which
  // differs from no property at all.
  if (record.serialNumber) {
    AddText(structure, smbdef::serialNumber, "Serial Number", *record.serialNumber);
  }
  if (record.assetTag) AddText(structure, smbdef::assetTag, "Asset Tag", *record.assetTag);
  return structure;
}

XmlObject CacheStructure(const CacheRecord& record) {
  XmlObject structure = Structure(kSmbiosCache, record.handle);
  AddText(structure, smbdef::socketDesignation, "Socket Designation", record.designation);
  AddDecimal(structure, smbdef::cacheLevel, "Cache Level", record.level);
  AddCacheSize(structure, smbdef::installedCacheSize, "Installed Size", record.installedKilobytes);
  AddCacheSize(structure, smbdef::maximumCacheSize, "Maximum Size", record.maximumKilobytes);
  return structure;
}

XmlObject PatchStructure(const PatchRecord& record) {
  XmlObject structure = Structure(kSmbiosProcessorPatches, record.handle);
  // The count is in hexadecimal, so 16 patches give "10".
  AddText(structure, smbdef::NumberOfPatches, "Number of Patches",
          strprintf("%X", static_cast<unsigned>(record.patches.size())));
  // The property names repeat for each patch, so an identifier belongs to the signature right
  // after it and this order must stay. GetProperty would find the first pair alone.
  for (const ProcessorPatch& patch : record.patches) {
    AddHex(structure, smbdef::PatchID, "Patch Identifier", patch.patchId);
    AddHex(structure, smbdef::PatchCPUID, "Patch Processor Signature", patch.signature);
  }
  return structure;
}

}  // namespace qvs
