/*
 * Range-checks a calendar time and packs it into BCD bytes, one per field, with the year split in
 * two.
 */
#include "qvscommon/platform/CmosTime.h"

namespace qvs {

namespace {

// Tens go to the high nibble, so 59 becomes 0x59; the range checks keep values within two digits.
unsigned char ToBcd(int value) {
  return static_cast<unsigned char>((value / 10) << 4 | value % 10);
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

std::optional<dvmCMOS::CMOSTime> CmosTimeFromCalendar(int year, int month, int day, int hour,
                                                      int minute, int second) {
  if (!InRange(year, 0, 9999) || !InRange(month, 1, 12) || !InRange(day, 1, 31) ||
      !InRange(hour, 0, 23) || !InRange(minute, 0, 59) || !InRange(second, 0, 59)) {
    return std::nullopt;
  }
  dvmCMOS::CMOSTime time{};
  time.seconds = ToBcd(second);
  time.minutes = ToBcd(minute);
  time.hours = ToBcd(hour);
  time.dayOfMonth = ToBcd(day);
  time.month = ToBcd(month);
  // 1999 gives year 0x99 and century 0x19.
  time.year = ToBcd(year % 100);
  time.century = ToBcd(year / 100);
  return time;
}

}  // namespace qvs
