#include <cerrno>
#include <ctime>

#include "hostapi/Utilities.h"

const std::uint64_t TickTimer::ms_ticksPerSecond = 1000000000ull;

std::uint64_t TickTimer::GetCurrentTimeInTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * ms_ticksPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void SleepMS(unsigned int milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; the rest is slept so callers get the time they asked for.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

std::time_t GetClockTime() { return std::time(nullptr); }

unsigned char BCDToBinary(unsigned char bcd) {
  return static_cast<unsigned char>((bcd >> 4) * 10 + (bcd & 0x0F));
}
