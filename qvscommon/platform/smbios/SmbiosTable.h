// The firmware's SMBIOS entry point and structure table, split into structures. Every read is
// bounds-checked: a damaged table yields the structures that are sound and nothing past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvs {

using Bytes = std::vector<std::uint8_t>;

struct SmbiosEntryPoint {
  int major = 0;
  int minor = 0;
  // The table's length (32-bit entry point) or maximum size (64-bit entry point).
  std::size_t tableLength = 0;
  // The number of structures; 0 when the entry point does not say (64-bit entry point).
  std::size_t structureCount = 0;
};

// Reads a 32-bit ("_SM_") or 64-bit ("_SM3_") entry point; nothing for anything else.
std::optional<SmbiosEntryPoint> ParseEntryPoint(const Bytes& bytes);

class SmbiosStructure {
 public:
  SmbiosStructure(Bytes formatted, std::vector<std::string> strings);

  std::uint8_t Type() const { return formatted_[0]; }
  std::uint16_t Handle() const;
  std::size_t Length() const { return formatted_.size(); }

  // A field of the formatted area; nothing when the structure is too short to hold it.
  std::optional<std::uint8_t> Byte(std::size_t offset) const;
  std::optional<std::uint16_t> Word(std::size_t offset) const;
  std::optional<std::uint32_t> Dword(std::size_t offset) const;
  std::optional<std::uint64_t> Qword(std::size_t offset) const;
  // The string whose index is the byte at `offset`; empty for index 0, a missing string or a field
  // beyond the formatted area.
  std::string String(std::size_t offset) const;

 private:
  std::optional<std::uint64_t> LittleEndian(std::size_t offset, std::size_t size) const;

  Bytes formatted_;
  std::vector<std::string> strings_;
};

// Splits the table into structures, stopping at the end-of-table structure (type 127), at the
// structure count or length the entry point gives, at the end of the data, or at the first
// structure that is not sound (formatted area shorter than its header or running past the end).
// A structure whose strings run past the end is kept with the strings that are complete, and the
// walk ends there.
std::vector<SmbiosStructure> SplitStructures(const Bytes& table, const SmbiosEntryPoint& entry);

}  // namespace qvs
