#pragma once

#include <cstdint>
#include <string>

namespace qvs {

// The short name of an SMBIOS processor family code (the byte field, or the Processor Family 2
// word); codes without a name come back as "0x%02X".
std::string ProcessorFamilyName(std::uint16_t code);

}  // namespace qvs
