/*
 * Formats, copies and compares text; the functions keep no state between calls.
 */
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostapi/Utilities.h"

std::string strprintf(const char* format, ...) {
  if (!format) return std::string();
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first pass only measures and uses up its argument list, so the second pass needs a copy
  // taken beforehand.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

// The caller owns the array and must release it with delete[].
char* stringdup(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int compare_nocase(const std::string& a, const std::string& b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Past its end a string counts as 0, so a shorter text sorts before a longer one that begins
    // with it. The cast matters because tolower is undefined for negative char values.
    const int ca = i < a.size() ? std::tolower(static_cast<unsigned char>(a[i])) : 0;
    const int cb = i < b.size() ? std::tolower(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t DigitRunEnd(const std::string& text, std::size_t from) {
  while (from < text.size() && IsDigit(text[from])) ++from;
  return from;
}

// The last digit is kept even when it is a zero, so "000" is compared as "0" and not as an empty
// run.
std::size_t SkipZeros(const std::string& text, std::size_t from, std::size_t end) {
  while (from + 1 < end && text[from] == '0') ++from;
  return from;
}

// Compares two digit runs by value, whatever their length.
int CompareNumbers(const std::string& a, std::size_t aBegin, std::size_t aEnd, const std::string& b,
                   std::size_t bBegin, std::size_t bEnd) {
  aBegin = SkipZeros(a, aBegin, aEnd);
  bBegin = SkipZeros(b, bBegin, bEnd);
  const std::size_t aDigits = aEnd - aBegin;
  const std::size_t bDigits = bEnd - bBegin;
  // Without leading zeros the longer run is the larger number, so 9 sorts before 10. Runs of equal
  // length compare as text, which cannot overflow however long they are.
  if (aDigits != bDigits) return aDigits < bDigits ? -1 : 1;
  return a.compare(aBegin, aDigits, b, bBegin, bDigits);
}

}  // namespace

int strnumcmp(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t aEnd = DigitRunEnd(a, i);
      const std::size_t bEnd = DigitRunEnd(b, j);
      if (int byValue = CompareNumbers(a, i, aEnd, b, j, bEnd)) return byValue;
      i = aEnd;
      j = bEnd;
      continue;
    }
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Equal by value (CPU01 and CPU1): the plain comparison keeps distinct texts distinct.
  const int plain = a.compare(b);
  return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}

std::string GetElapsedTimeString(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  // Rounding comes before the split, so 59.6 seconds gives 00:01:00 and not a seconds field of 60.
  // Hours are not wrapped: 360000 seconds gives 100:00:00.
  const unsigned long long whole = static_cast<unsigned long long>(std::llround(seconds));
  return strprintf("%02llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
}
