// Small host utilities: debug output, strings, time, sleeping and random numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "hostapi/qvsapi.h"

// Debug output is off until enabled; it then goes to standard error, or to the file named by the
// environment variable QVS_DEBUG_FILE (appended).
QVS_API void EnableDebugOutput(bool enable);
QVS_API bool IsDebugOutputEnabled();
QVS_API void dbgprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

QVS_API std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A copy the caller releases with array delete.
QVS_API char* stringdup(const std::string& text);
// Compares at most n characters ignoring ASCII case; 0 when equal, negative or positive as strcmp.
QVS_API int compare_nocase(const std::string& a, const std::string& b, std::size_t n);
// The length that makes compare_nocase compare whole texts.
inline constexpr std::size_t kCompareWholeText = 0x7ffffff5;
// Compares texts with digit runs ordered by value: PHYSICALCPU2 before PHYSICALCPU10.
QVS_API int strnumcmp(const std::string& a, const std::string& b);
// Elapsed seconds, rounded to the nearest second, as "HH:MM:SS"; hours grow beyond two digits.
QVS_API std::string GetElapsedTimeString(double seconds);

class QVS_API TickTimer {
 public:
  // Monotonic clock in nanoseconds.
  static std::uint64_t GetCurrentTimeInTicks();
  static const std::uint64_t ms_ticksPerSecond;
};

QVS_API void SleepMS(unsigned int milliseconds);
// Wall-clock time in seconds since the epoch.
QVS_API std::time_t GetClockTime();

namespace dvmCMOS {
// The clock as the CMOS stores it: every field in BCD.
struct CMOSTime {
  unsigned char seconds;
  unsigned char minutes;
  unsigned char hours;
  unsigned char dayOfMonth;
  unsigned char month;
  unsigned char year;
  unsigned char century;
};
}  // namespace dvmCMOS

QVS_API bool GetCmosTime(dvmCMOS::CMOSTime& time);
QVS_API unsigned char BCDToBinary(unsigned char bcd);

// Seed value meaning "derive the seed from the clock". With the environment variable QVS_SEED set,
// such seeds are taken from it instead, so a run can be replayed; the seed in force is written to
// the debug output either way.
constexpr unsigned int RAND_FR_CLOCK = 0xFFFFFFFFu;

class QVS_API cRandomNumber {
 public:
  explicit cRandomNumber(unsigned int seed = RAND_FR_CLOCK);
  virtual ~cRandomNumber();
  void SetSeed(unsigned int seed);
  unsigned int GetSeed() const { return seed_; }
  // The base from which this process derives its clock seeds: QVS_SEED when it is set. A run
  // started afresh with QVS_SEED set to it draws the same seeds again.
  static unsigned int GetClockSeedBase();
  // Uniform in 0..bound, both included.
  unsigned int GetRandomNumber(unsigned int bound);
  // Each byte in turn the low 8 bits of GetRandomNumber(255): the same draws, in one call.
  void FillBytes(std::uint8_t* bytes, std::size_t count);

 private:
  std::uint32_t Next();
  unsigned int seed_ = 0;
  std::uint64_t state_ = 0;
};
