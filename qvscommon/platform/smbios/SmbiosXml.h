// The SMBIOS XML that dvmGetSmbiosInfo returns (docs/smbios.md), built from records that the
// firmware decoder and the synthesizer fill alike, so both give the same shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/XmlObject.h"

namespace qvs {

// The one text form of a structure handle, used by the handle attribute and the cache properties.
std::string HandleText(std::uint16_t handle);
// A cache size in KB as "N KB", or "N MB" when it is a whole number of MB.
std::string CacheSizeText(std::uint64_t kilobytes);

struct ProcessorRecord {
  std::uint16_t handle = 0;
  std::string socket;
  std::string family;
  std::string manufacturer;
  std::string version;
  std::optional<std::uint32_t> signature;  // CPUID leaf 1 EAX
  std::optional<std::uint32_t> features;   // CPUID leaf 1 EDX
  std::optional<std::uint16_t> externalClock;
  std::optional<std::uint16_t> maxSpeed;
  std::optional<std::uint16_t> currentSpeed;
  std::optional<bool> populated;
  std::string status;
  std::optional<std::uint16_t> l1cache;
  std::optional<std::uint16_t> l2cache;
  std::optional<std::uint16_t> l3cache;
  std::optional<std::uint16_t> coreCount;
  std::optional<std::uint16_t> coreEnabled;
  std::optional<std::uint16_t> threadCount;
  // SMBIOS 2.3 strings; nothing when the structure is older.
  std::optional<std::string> serialNumber;
  std::optional<std::string> assetTag;
};

struct CacheRecord {
  std::uint16_t handle = 0;
  std::string designation;
  std::optional<unsigned int> level;
  std::optional<std::uint64_t> installedKilobytes;
  std::optional<std::uint64_t> maximumKilobytes;
};

struct ProcessorPatch {
  std::uint32_t patchId = 0;
  std::uint32_t signature = 0;
};

struct PatchRecord {
  std::uint16_t handle = 0;
  std::vector<ProcessorPatch> patches;
};

// The root element; `source` is "firmware" or "synthesized".
XmlObject SmbiosRoot(const std::string& source, const std::string& version);
XmlObject ProcessorStructure(const ProcessorRecord& record);
XmlObject CacheStructure(const CacheRecord& record);
XmlObject PatchStructure(const PatchRecord& record);

}  // namespace qvs
