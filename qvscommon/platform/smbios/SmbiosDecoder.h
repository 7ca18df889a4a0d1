// Decodes the firmware's SMBIOS tables (the entry point and the structure table as Linux exposes
// them) into the SMBIOS XML, marked source="firmware".
#pragma once

#include <optional>
#include <string>

#include "hostapi/qvsapi.h"
#include "qvscommon/platform/smbios/SmbiosTable.h"

namespace qvs {

// Nothing when `entryPoint` is not an SMBIOS entry point; a damaged table gives the structures
// that could be read soundly.
QVS_API std::optional<std::string> DecodeSmbiosTables(const Bytes& entryPoint, const Bytes& table);

}  // namespace qvs
