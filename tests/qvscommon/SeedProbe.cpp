// Prints three draws of two clock-seeded generators, one line each: the replay test runs it twice.
#include <cstdio>

#include "hostapi/Utilities.h"

int main() {
  EnableDebugOutput(true);
  for (int generator = 0; generator < 2; ++generator) {
    cRandomNumber random(RAND_FR_CLOCK);
    const unsigned a = random.GetRandomNumber(1000000);
    const unsigned b = random.GetRandomNumber(1000000);
    const unsigned c = random.GetRandomNumber(1000000);
    std::printf("%u %u %u\n", a, b, c);
  }
  return 0;
}
