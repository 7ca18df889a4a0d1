#include "qvscommon/platform/smbios/SmbiosTable.h"

#include <algorithm>
#include <cstring>

namespace qvs {

namespace {

constexpr std::size_t kHeaderLength = 4;
constexpr std::uint8_t kEndOfTable = 127;

std::uint64_t ReadLittleEndian(const Bytes& bytes, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) value = (value << 8) | bytes[offset + i - 1];
  return value;
}

bool HasAnchor(const Bytes& bytes, const char* anchor) {
  const std::size_t length = std::strlen(anchor);
  return bytes.size() >= length && std::equal(anchor, anchor + length, bytes.begin());
}

// Layout of the 32-bit entry point: version at 6/7, the intermediate "_DMI_" anchor at 0x10, table
// length (word) at 0x16 and structure count (word) at 0x1C.
std::optional<SmbiosEntryPoint> Parse32BitEntryPoint(const Bytes& bytes) {
  if (bytes.size() < 0x1E) return std::nullopt;
  SmbiosEntryPoint entry;
  entry.major = bytes[6];
  entry.minor = bytes[7];
  entry.tableLength = ReadLittleEndian(bytes, 0x16, 2);
  entry.structureCount = ReadLittleEndian(bytes, 0x1C, 2);
  return entry;
}

// Layout of the 64-bit entry point: version at 7/8 and the table's maximum size (dword) at 0x0C.
std::optional<SmbiosEntryPoint> Parse64BitEntryPoint(const Bytes& bytes) {
  if (bytes.size() < 0x18) return std::nullopt;
  SmbiosEntryPoint entry;
  entry.major = bytes[7];
  entry.minor = bytes[8];
  entry.tableLength = ReadLittleEndian(bytes, 0x0C, 4);
  return entry;
}

// The string set after a formatted area: NUL-terminated strings ended by an empty one. Returns the
// offset just past the set, or nothing when the set runs past `limit` (`strings` then holds the
// strings that were complete).
std::optional<std::size_t> ReadStringSet(const Bytes& table, std::size_t offset, std::size_t limit,
                                         std::vector<std::string>& strings) {
  // A set without strings is still two NULs long.
  if (offset + 1 < limit && table[offset] == 0 && table[offset + 1] == 0) return offset + 2;
  while (offset < limit) {
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = table.begin() + static_cast<std::ptrdiff_t>(limit);
    const auto nul = std::find(begin, end, std::uint8_t{0});
    if (nul == end) return std::nullopt;
    if (nul == begin) return offset + 1;
    strings.emplace_back(begin, nul);
    offset = static_cast<std::size_t>(nul - table.begin()) + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SmbiosEntryPoint> ParseEntryPoint(const Bytes& bytes) {
  if (HasAnchor(bytes, "_SM3_")) return Parse64BitEntryPoint(bytes);
  if (HasAnchor(bytes, "_SM_")) return Parse32BitEntryPoint(bytes);
  return std::nullopt;
}

SmbiosStructure::SmbiosStructure(Bytes formatted, std::vector<std::string> strings)
    : formatted_(std::move(formatted)), strings_(std::move(strings)) {}

std::uint16_t SmbiosStructure::Handle() const {
  return static_cast<std::uint16_t>(ReadLittleEndian(formatted_, 2, 2));
}

std::optional<std::uint64_t> SmbiosStructure::LittleEndian(std::size_t offset,
                                                           std::size_t size) const {
  if (offset + size > formatted_.size()) return std::nullopt;
  return ReadLittleEndian(formatted_, offset, size);
}

std::optional<std::uint8_t> SmbiosStructure::Byte(std::size_t offset) const {
  auto value = LittleEndian(offset, 1);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint16_t> SmbiosStructure::Word(std::size_t offset) const {
  auto value = LittleEndian(offset, 2);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint32_t> SmbiosStructure::Dword(std::size_t offset) const {
  auto value = LittleEndian(offset, 4);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> SmbiosStructure::Qword(std::size_t offset) const {
  return LittleEndian(offset, 8);
}

std::string SmbiosStructure::String(std::size_t offset) const {
  const auto index = Byte(offset);
  if (!index || *index == 0 || *index > strings_.size()) return "";
  return strings_[*index - 1];
}

std::vector<SmbiosStructure> SplitStructures(const Bytes& table, const SmbiosEntryPoint& entry) {
  std::vector<SmbiosStructure> structures;
  const std::size_t limit =
      entry.tableLength == 0 ? table.size() : std::min(table.size(), entry.tableLength);
  std::size_t offset = 0;
  // Every step advances by at least the header, so the walk ends within limit / 4 steps.
  while (offset + kHeaderLength <= limit &&
         (entry.structureCount == 0 || structures.size() < entry.structureCount)) {
    const std::size_t length = table[offset + 1];
    if (length < kHeaderLength || offset + length > limit) break;
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(offset);
    Bytes formatted(begin, begin + static_cast<std::ptrdiff_t>(length));
    std::vector<std::string> strings;
    const auto next = ReadStringSet(table, offset + length, limit, strings);
    structures.emplace_back(std::move(formatted), std::move(strings));
    if (!next || structures.back().Type() == kEndOfTable) break;
    offset = *next;
  }
  return structures;
}

}  // namespace qvs
