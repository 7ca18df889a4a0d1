// The battery-backed clock: through the RTC driver (/dev/rtc0) where there is one, otherwise
// straight from the CMOS registers behind ports 0x70/0x71 (/dev/port).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "hostapi/Utilities.h"
#include "hostapi/qvsapi.h"
#include "qvscommon/platform/linux/HostFiles.h"

namespace qvs {

// Reads one CMOS register by index; nothing when the register cannot be read.
using CmosRegisterReader = std::function<std::optional<std::uint8_t>(std::uint8_t index)>;

// The clock from the CMOS registers, whatever mode (BCD or binary, 12 or 24 hours) the firmware
// left them in; nothing when a register cannot be read, the clock stays in its update cycle or
// the registers hold no valid time.
QVS_API std::optional<dvmCMOS::CMOSTime> CmosTimeFromRegisters(const CmosRegisterReader& read);

std::optional<dvmCMOS::CMOSTime> ReadCmosClock(const HostFiles& files);

}  // namespace qvs
