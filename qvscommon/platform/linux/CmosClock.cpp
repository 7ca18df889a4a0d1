/*
 * Reads the battery-backed clock. ReadCmosClock asks the RTC driver first and, if that gives no
 * valid time, reads the CMOS registers one by one through the port file. CmosTimeFromRegisters
 * waits for the update cycle to end, collects the registers and decodes them by the mode bits of
 * status B. Both routes end in CmosTimeFromCalendar, which checks the ranges and packs the fields
 * as BCD.
 */
#include "qvscommon/platform/linux/CmosClock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "qvscommon/platform/CmosTime.h"
#include "qvscommon/platform/linux/DeviceFiles.h"

namespace qvs {

namespace {

constexpr std::uint8_t kSecondsRegister = 0x00;
constexpr std::uint8_t kMinutesRegister = 0x02;
constexpr std::uint8_t kHoursRegister = 0x04;
constexpr std::uint8_t kDayRegister = 0x07;
constexpr std::uint8_t kMonthRegister = 0x08;
constexpr std::uint8_t kYearRegister = 0x09;
constexpr std::uint8_t kStatusARegister = 0x0A;
constexpr std::uint8_t kStatusBRegister = 0x0B;
// Not every board keeps a century register; a value outside 19-21 is taken as absent.
constexpr std::uint8_t kCenturyRegister = 0x32;

constexpr std::uint8_t kUpdateInProgress = 0x80;  // status A
constexpr std::uint8_t kBinaryMode = 0x04;        // status B
constexpr std::uint8_t kTwentyFourHours = 0x02;   // status B
constexpr std::uint8_t kPostMeridiem = 0x80;      // hours register in 12-hour mode

// An update cycle lasts about 2 ms; far more reads than that takes are allowed before giving up.
constexpr int kUpdateWaitReads = 100000;

constexpr std::uint16_t kCmosIndexPort = 0x70;
constexpr std::uint16_t kCmosDataPort = 0x71;

// False when status A cannot be read or the update flag is still set after the last allowed read.
bool WaitForUpdateEnd(const CmosRegisterReader& read) {
  for (int i = 0; i < kUpdateWaitReads; ++i) {
    const auto status = read(kStatusARegister);
    if (!status) return false;
    if ((*status & kUpdateInProgress) == 0) return true;
  }
  return false;
}

// The value of a BCD byte; -1 when a digit is not a decimal digit.
int FromBcd(std::uint8_t bcd) {
  // Each nibble is checked by itself: 0x59 passes, 0x5A gives -1.
  if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9) return -1;
  return BCDToBinary(bcd);
}

using RegisterValue = std::function<int(std::uint8_t)>;

int Hours24(std::uint8_t raw, bool twentyFourHours, const RegisterValue& value) {
  if (twentyFourHours) return value(raw);
  // The PM flag shares the byte with the hour and must be cleared before decoding. In BCD mode
  // 0x91 becomes 0x11, hour 11, and the flag then makes it 23.
  const int hour12 = value(static_cast<std::uint8_t>(raw & ~kPostMeridiem));
  if (hour12 < 1 || hour12 > 12) return -1;
  // The remainder turns 12 into 0, so 12 AM is hour 0 and 12 PM is hour 12.
  return (raw & kPostMeridiem) ? hour12 % 12 + 12 : hour12 % 12;
}

std::optional<dvmCMOS::CMOSTime> ReadRtcDevice(const HostFiles& files) {
  const int fd = open(files.Path("/dev/rtc0").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  rtc_time time{};
  const bool read = ioctl(fd, RTC_RD_TIME, &time) == 0;
  close(fd);
  if (!read) return std::nullopt;
  // The driver counts years from 1900 and months from 0.
  return CmosTimeFromCalendar(time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour,
                              time.tm_min, time.tm_sec);
}

std::optional<std::uint8_t> ReadCmosRegisterThroughPorts(const std::string& portFile,
                                                         std::uint8_t index) {
  std::uint8_t value = 0;
  // The index must be written first: it selects the register that the data port then returns.
  if (!WriteAt(portFile, kCmosIndexPort, &index, 1)) return std::nullopt;
  if (!ReadAt(portFile, kCmosDataPort, &value, 1)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<dvmCMOS::CMOSTime> CmosTimeFromRegisters(const CmosRegisterReader& read) {
  // Registers read during an update can mix old and new values, so the wait comes before the other
  // reads.
  if (!WaitForUpdateEnd(read)) return std::nullopt;
  const auto status = read(kStatusBRegister);
  const auto seconds = read(kSecondsRegister);
  const auto minutes = read(kMinutesRegister);
  const auto hours = read(kHoursRegister);
  const auto day = read(kDayRegister);
  const auto month = read(kMonthRegister);
  const auto year = read(kYearRegister);
  if (!status || !seconds || !minutes || !hours || !day || !month || !year) return std::nullopt;
  const bool binary = (*status & kBinaryMode) != 0;
  const RegisterValue value = [binary](std::uint8_t raw) { return binary ? raw : FromBcd(raw); };
  const auto centuryRegister = read(kCenturyRegister);
  int century = centuryRegister ? value(*centuryRegister) : 0;
  // Also catches the 0 used for an unreadable register and the -1 of bad BCD digits. Year 24 then
  // becomes 2024.
  if (century < 19 || century > 21) century = 20;
  const int fields[] = {value(*year),    value(*month),
                        value(*day),     Hours24(*hours, (*status & kTwentyFourHours) != 0, value),
                        value(*minutes), value(*seconds)};
  // A bad field must be caught before the sum below: a year of -1 with century 20 would give 1999,
  // which passes the range check.
  if (std::any_of(std::begin(fields), std::end(fields), [](int field) { return field < 0; })) {
    return std::nullopt;
  }
  return CmosTimeFromCalendar(century * 100 + fields[0], fields[1], fields[2], fields[3], fields[4],
                              fields[5]);
}

std::optional<dvmCMOS::CMOSTime> ReadCmosClock(const HostFiles& files) {
  if (auto time = ReadRtcDevice(files)) return time;
  const std::string portFile = files.Path("/dev/port");
  return CmosTimeFromRegisters(
      [&portFile](std::uint8_t index) { return ReadCmosRegisterThroughPorts(portFile, index); });
}

}  // namespace qvs
