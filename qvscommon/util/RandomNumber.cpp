#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "hostapi/Utilities.h"

namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kFirstMix = 0xBF58476D1CE4E5B9ull;
constexpr std::uint64_t kSecondMix = 0x94D049BB133111EBull;

std::uint64_t SplitMix(std::uint64_t x) {
  x += kGoldenGamma;
  x = (x ^ (x >> 30)) * kFirstMix;
  x = (x ^ (x >> 27)) * kSecondMix;
  return x ^ (x >> 31);
}

// The low 64 bits of each lane times a constant, from 32-bit products: low x low, plus the two
// cross products moved up by 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i TimesConstant(__m256i a,
                                                                            std::uint64_t c) {
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(c & 0xFFFFFFFFu));
  const __m256i high = _mm256_set1_epi64x(static_cast<long long>(c >> 32));
  const __m256i cross =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), low), _mm256_mul_epu32(a, high));
  return _mm256_add_epi64(_mm256_mul_epu32(a, low), _mm256_slli_epi64(cross, 32));
}

// SplitMix of four successive states at once, each byte the low byte of the draw's high half as
// in the single draw. Fills a multiple of four bytes and returns the state after them.
__attribute__((target("avx2"))) std::uint64_t FillFourAtATime(std::uint8_t* bytes,
                                                              std::size_t count,
                                                              std::uint64_t state) {
  __m256i x = _mm256_set_epi64x(static_cast<long long>(state + 4 * kGoldenGamma),
                                static_cast<long long>(state + 3 * kGoldenGamma),
                                static_cast<long long>(state + 2 * kGoldenGamma),
                                static_cast<long long>(state + kGoldenGamma));
  const __m256i step = _mm256_set1_epi64x(static_cast<long long>(4 * kGoldenGamma));
  alignas(32) std::uint64_t lanes[4];
  for (std::size_t i = 0; i < count; i += 4) {
    __m256i z = TimesConstant(_mm256_xor_si256(x, _mm256_srli_epi64(x, 30)), kFirstMix);
    z = TimesConstant(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), kSecondMix);
    z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), z);
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(lanes[k] >> 32);
    x = _mm256_add_epi64(x, step);
  }
  return state + count * kGoldenGamma;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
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
  std::size_t i = 0;
  if (HasAvx2()) {
    i = count - count % 4;
    state = FillFourAtATime(bytes, i, state);
  }
  for (; i < count; ++i, state += kGoldenGamma) {
    bytes[i] = static_cast<std::uint8_t>(SplitMix(state) >> 32);
  }
  state_ = state;
}
