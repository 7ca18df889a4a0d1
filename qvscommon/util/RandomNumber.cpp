#include <atomic>
#include <cstdlib>
#include <mutex>

#include "hostapi/Utilities.h"

namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;

std::uint64_t SplitMix(std::uint64_t x) {
  x += kGoldenGamma;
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
  state_ += kGoldenGamma;
  return drawn;
}

unsigned int cRandomNumber::GetRandomNumber(unsigned int bound) {
  if (bound == 0xFFFFFFFFu) return Next();
  const std::uint32_t range = bound + 1;
  // Rejecting the draws from the largest multiple of range up keeps every value in 0..bound
  // equally likely; that multiple is 2^32 less (2^32 mod range), all in 32-bit arithmetic.
  const std::uint32_t excess = (0u - range) % range;
  std::uint32_t draw = Next();
  if (excess != 0) {
    while (draw >= 0u - excess) draw = Next();
  }
  return draw % range;
}

void cRandomNumber::FillBytes(std::uint8_t* bytes, std::size_t count) {
  // GetRandomNumber(255) never rejects a draw (256 divides 2^32) and keeps its low byte. The
  // state stays in a local: a store through the byte pointer could otherwise alias it.
  std::uint64_t state = state_;
  for (std::size_t i = 0; i < count; ++i, state += kGoldenGamma) {
    bytes[i] = static_cast<std::uint8_t>(SplitMix(state) >> 32);
  }
  state_ = state;
}
