/*
 * Turns raw SMBIOS bytes into the SMBIOS XML. DecodeSmbiosTables parses the entry point, splits
 * the table into structures and, for processor, cache and processor patch structures, fills a
 * record that a builder turns into an XML object under the root; other types are passed over.
 * Structures differ in length between SMBIOS versions, so fields are read through accessors that
 * return nothing past the structure's end, and a missing field stays an empty optional or text. No
 * state is kept between calls.
 */
#include "qvscommon/platform/smbios/SmbiosDecoder.h"

#include "hostapi/Utilities.h"
#include "qvscommon/platform/smbios/ProcessorFamily.h"
#include "qvscommon/platform/smbios/SmbiosXml.h"

namespace qvs {

namespace {

constexpr std::uint8_t kProcessorType = 4;
constexpr std::uint8_t kCacheType = 7;
constexpr std::uint8_t kProcessorPatchType = 199;

// Marker values of the older, narrower fields: each says that the real value is in a wider field
// added later, or, for the handle, that there is no cache.
constexpr std::uint8_t kFamilyInFamily2Field = 0xFE;
constexpr std::uint8_t kCountInCount2Field = 0xFF;
constexpr std::uint16_t kNoCacheHandle = 0xFFFF;
constexpr std::uint16_t kSizeInSize2Field = 0xFFFF;
constexpr std::uint8_t kSocketPopulated = 0x40;

// Firmware strings are meant to be ASCII; anything else would not survive as XML text. The blanks
// some firmware pads its strings with are dropped.
std::string Printable(const std::string& raw) {
  std::string text;
  // Bytes from 0x80 up become '?' whether char is signed or not: as negative numbers they fail the
  // first test, as positive ones the second.
  for (char c : raw) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  const auto first = text.find_first_not_of(' ');
  // Empty or all-blank text ends here; npos passed on to substr would throw.
  if (first == std::string::npos) return "";
  // For "  CPU 1 " first is 2 and the last non-blank is 6, so 5 characters are kept.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Text(const SmbiosStructure& structure, std::size_t offset) {
  return Printable(structure.String(offset));
}

// A string whose index byte lies beyond the end of the structure is not there at all.
std::optional<std::string> OptionalText(const SmbiosStructure& structure, std::size_t offset) {
  // Keeps an absent field apart from a present one whose string index is 0, which gives an empty
  // text.
  if (!structure.Byte(offset)) return std::nullopt;
  return Text(structure, offset);
}

std::string FamilyText(const SmbiosStructure& structure) {
  const auto family = structure.Byte(0x06);
  if (!family) return "";
  const auto family2 = structure.Word(0x28);
  // When the structure is too short for the word field, the marker byte itself is looked up as a
  // code.
  if (*family == kFamilyInFamily2Field && family2) return ProcessorFamilyName(*family2);
  return ProcessorFamilyName(*family);
}

const char* ProcessorStatusText(std::uint8_t status) {
  // Only the low three bits are the status; 0x41 is "Enabled" with the socket bit 0x40 set beside
  // it.
  switch (status & 0x07) {
    case 0:
      return "Unknown";
    case 1:
      return "Enabled";
    case 2:
      return "Disabled by user";
    case 3:
      return "Disabled by firmware";
    case 4:
      return "Idle";
    case 7:
      return "Other";
    default:
      return "Reserved";
  }
}

std::optional<std::uint16_t> CacheHandle(const SmbiosStructure& structure, std::size_t offset) {
  const auto handle = structure.Word(offset);
  if (!handle || *handle == kNoCacheHandle) return std::nullopt;
  return handle;
}

// A count byte of 0xFF says the count is in the word field of SMBIOS 3.0 when that exists.
std::optional<std::uint16_t> Count(const SmbiosStructure& structure, std::size_t byteOffset,
                                   std::size_t wordOffset) {
  const auto count = structure.Byte(byteOffset);
  if (!count) return std::nullopt;
  const auto count2 = structure.Word(wordOffset);
  // A byte of 0xFF with a word of 0x0100 gives 256; without the word field the count stays 255.
  if (*count == kCountInCount2Field && count2) return count2;
  return *count;
}

ProcessorRecord DecodeProcessor(const SmbiosStructure& structure) {
  ProcessorRecord record;
  record.handle = structure.Handle();
  record.socket = Text(structure, 0x04);
  record.family = FamilyText(structure);
  record.manufacturer = Text(structure, 0x07);
  // The processor ID is one little-endian quadword: its first four bytes are the signature and the
  // next four the feature flags.
  if (const auto id = structure.Qword(0x08)) {
    record.signature = static_cast<std::uint32_t>(*id);
    record.features = static_cast<std::uint32_t>(*id >> 32);
  }
  record.version = Text(structure, 0x10);
  record.externalClock = structure.Word(0x12);
  record.maxSpeed = structure.Word(0x14);
  record.currentSpeed = structure.Word(0x16);
  if (const auto status = structure.Byte(0x18)) {
    record.populated = (*status & kSocketPopulated) != 0;
    record.status = ProcessorStatusText(*status);
  }
  record.l1cache = CacheHandle(structure, 0x1A);
  record.l2cache = CacheHandle(structure, 0x1C);
  record.l3cache = CacheHandle(structure, 0x1E);
  record.coreCount = Count(structure, 0x23, 0x2A);
  record.coreEnabled = Count(structure, 0x24, 0x2C);
  record.threadCount = Count(structure, 0x25, 0x2E);
  record.serialNumber = OptionalText(structure, 0x20);
  record.assetTag = OptionalText(structure, 0x21);
  return record;
}

// Bit 15 of the word form (bit 31 of the dword form) selects 64 KB units instead of 1 KB.
std::uint64_t CacheKilobytes(std::uint16_t size) {
  // 0x0200 is 512 KB, while 0x8001 is one unit of 64 KB.
  const std::uint64_t units = size & 0x7FFFu;
  return (size & 0x8000u) ? units * 64 : units;
}

std::uint64_t CacheKilobytes2(std::uint32_t size) {
  const std::uint64_t units = size & 0x7FFFFFFFu;
  return (size & 0x80000000u) ? units * 64 : units;
}

std::optional<std::uint64_t> CacheSize(const SmbiosStructure& structure, std::size_t wordOffset,
                                       std::size_t dwordOffset) {
  const auto size = structure.Word(wordOffset);
  if (!size) return std::nullopt;
  const auto size2 = structure.Dword(dwordOffset);
  // Both conditions are needed: a structure that ends before the dword field has its 0xFFFF
  // decoded as an ordinary size, 0x7FFF units of 64 KB.
  if (*size == kSizeInSize2Field && size2) return CacheKilobytes2(*size2);
  return CacheKilobytes(*size);
}

CacheRecord DecodeCache(const SmbiosStructure& structure) {
  CacheRecord record;
  record.handle = structure.Handle();
  record.designation = Text(structure, 0x04);
  // The low three bits hold the level counted from zero, so a stored 1 means level 2.
  if (const auto configuration = structure.Word(0x05)) record.level = (*configuration & 0x07u) + 1;
  record.maximumKilobytes = CacheSize(structure, 0x07, 0x13);
  record.installedKilobytes = CacheSize(structure, 0x09, 0x17);
  return record;
}

// Assumed layout (docs/smbios.md): after the header, records of a dword patch identifier and the
// dword processor signature it applies to, up to the end of the formatted area.
PatchRecord DecodePatches(const SmbiosStructure& structure) {
  PatchRecord record;
  record.handle = structure.Handle();
  // Starts after the four-byte header. A length of 20 gives records at 4 and 12; a trailing piece
  // shorter than eight bytes is dropped. The condition guarantees both dwords exist, so they are
  // dereferenced without a check.
  for (std::size_t offset = 4; offset + 8 <= structure.Length(); offset += 8) {
    record.patches.push_back({*structure.Dword(offset), *structure.Dword(offset + 4)});
  }
  return record;
}

}  // namespace

std::optional<std::string> DecodeSmbiosTables(const Bytes& entryPoint, const Bytes& table) {
  const auto entry = ParseEntryPoint(entryPoint);
  // Only an unrecognised entry point gives nothing; a table without usable structures still gives
  // the root.
  if (!entry) return std::nullopt;
  XmlObject root = SmbiosRoot("firmware", strprintf("%d.%d", entry->major, entry->minor));
  for (const SmbiosStructure& structure : SplitStructures(table, *entry)) {
    switch (structure.Type()) {
      case kProcessorType:
        root.AddObject(ProcessorStructure(DecodeProcessor(structure)));
        break;
      case kCacheType:
        root.AddObject(CacheStructure(DecodeCache(structure)));
        break;
      case kProcessorPatchType:
        root.AddObject(PatchStructure(DecodePatches(structure)));
        break;
      default:
        break;
    }
  }
  return root.GetXmlString();
}

}  // namespace qvs
