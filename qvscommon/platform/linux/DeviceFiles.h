// Positional reads and writes of device files (/dev/cpu/N/msr, /dev/port, PCI config files), where
// the file offset selects the register or port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvs {

// True only when all `size` bytes were transferred.
bool ReadAt(const std::string& path, std::uint64_t offset, void* data, std::size_t size);
bool WriteAt(const std::string& path, std::uint64_t offset, const void* data, std::size_t size);

}  // namespace qvs
