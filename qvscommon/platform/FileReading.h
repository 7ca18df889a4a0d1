// Bounded whole-file reads and directory listings shared by the back ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvs {

// Files the back ends read are small (sysfs attributes, firmware tables, platform files); the bound
// keeps a wrong path (a device node, a huge file) from exhausting memory.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// The whole file, or nothing when it cannot be opened or read, or is larger than `limit`.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path,
                                                       std::size_t limit = kMaxFileBytes);
std::optional<std::string> ReadFileText(const std::string& path, std::size_t limit = kMaxFileBytes);
// The entry names of a directory except "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

}  // namespace qvs
