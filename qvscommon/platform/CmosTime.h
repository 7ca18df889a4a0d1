// Conversions into the CMOS clock's own form (every field BCD), shared by the back ends.
#pragma once

#include <optional>

#include "hostapi/Utilities.h"
#include "hostapi/qvsapi.h"

namespace qvs {

// Nothing when a field is out of range (year 0-9999, month 1-12, day 1-31, hour 0-23, minute and
// second 0-59).
QVS_API std::optional<dvmCMOS::CMOSTime> CmosTimeFromCalendar(int year, int month, int day,
                                                              int hour, int minute, int second);

}  // namespace qvs
