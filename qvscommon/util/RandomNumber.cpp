#include <atomic>
#include <cstdlib>
#include <mutex>

#include "hostapi/Utilities.h"

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Clock seeds derive from one base per process and a draw counter: distinct generators get distinct
// seeds, and QVS_SEED=<base> replays the whole run.
struct ClockSeeds {
  std::uint32_t base = 0;
  const char* origin = "clock";
  std::atomic<std::uint32_t> draws{0};

  ClockSeeds() {
    const char* fixed = std::getenv("QVS_SEED");
    char* end = nullptr;
    const unsigned long parsed = fixed && *fixed ? std::strtoul(fixed, &end, 0) : 0;
    if (fixed && *fixed && end && *end == '\0') {
      base = static_cast<std::uint32_t>(parsed);
      origin = "QVS_SEED";
    } else {
      base = static_cast<std::uint32_t>(SplitMix(TickTimer::GetCurrentTimeInTicks()));
    }
  }

  unsigned int Next() {
    const std::uint32_t draw = draws++;
    const auto seed = static_cast<unsigned int>(SplitMix((std::uint64_t{base} << 32) | draw));
    dbgprintf("random seed %u (draw %u of base %u from %s; QVS_SEED=%u replays)\n", seed, draw,
              base, origin, base);
    return seed == RAND_FR_CLOCK ? 0 : seed;
  }
};

ClockSeeds& TheClockSeeds() {
  static ClockSeeds seeds;
  return seeds;
}

}  // namespace

cRandomNumber::cRandomNumber(unsigned int seed) { SetSeed(seed); }

unsigned int cRandomNumber::GetClockSeedBase() { return TheClockSeeds().base; }

cRandomNumber::~cRandomNumber() = default;

void cRandomNumber::SetSeed(unsigned int seed) {
  seed_ = seed == RAND_FR_CLOCK ? TheClockSeeds().Next() : seed;
  state_ = seed_;
}

std::uint32_t cRandomNumber::Next() {
  const auto drawn = static_cast<std::uint32_t>(SplitMix(state_) >> 32);
  state_ += 0x9E3779B97F4A7C15ull;
  return drawn;
}

unsigned int cRandomNumber::GetRandomNumber(unsigned int bound) {
  if (bound == 0xFFFFFFFFu) return Next();
  const std::uint64_t range = std::uint64_t{bound} + 1;
  // Rejecting the top sliver keeps every value in 0..bound equally likely.
  const std::uint64_t limit = (std::uint64_t{1} << 32) / range * range;
  std::uint64_t draw = Next();
  while (draw >= limit) draw = Next();
  return static_cast<unsigned int>(draw % range);
}
