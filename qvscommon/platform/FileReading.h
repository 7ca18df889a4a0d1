// Bounded whole-file reads and directory listings shared by the back ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvs {

// Files the back ends read are small (sysfs attributes, firmware tables, platform files); the bound
// keeps a wrong path (a huge file) from exhausting memory.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// The whole file, or nothing when it cannot be opened or read, is no regular file (a pipe or a
// device node, which are never waited on) or is larger than `limit`. `fault`, when given, then
// receives why, in words that follow the file's name: "cannot be read (No such file or
// directory)", "is not a regular file", "is larger than 4194304 bytes".
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path,
                                                       std::string* fault = nullptr,
                                                       std::size_t limit = kMaxFileBytes);
std::optional<std::string> ReadFileText(const std::string& path, std::string* fault = nullptr,
                                        std::size_t limit = kMaxFileBytes);
// The entry names of a directory except "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

}  // namespace qvs
