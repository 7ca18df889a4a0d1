// Fillers and the tolerant comparison of simdArray. The comparison takes the fast road through
// equal blocks and looks at single bytes only where a block differs.
#include "processor_tests/simd/simdArray.h"

#include <algorithm>
#include <cstring>
#include <new>

simdArray::simdArray(RegisterSize size, std::uint32_t count)
    : cRandomNumber(0), recordSize(size), recordCount(count) {
  const std::size_t bytes = std::size_t{size} * count;
  if (bytes > 0) data.reset(new (std::nothrow) std::uint8_t[bytes]);
  SetSeed(RAND_FR_CLOCK);
}

simdArray::~simdArray() = default;

void simdArray::Randomize() {
  if (data) FillBytes(data.get(), SizeInBytes());
}

void simdArray::RandomizeByQWORD(unsigned int limit) {
  std::uint8_t* bytes = data.get();
  for (std::uint32_t offset = 0; offset + 8 <= SizeInBytes(); offset += 8) {
    const std::uint32_t lane[2] = {GetRandomNumber(limit), 0};
    std::memcpy(bytes + offset, lane, sizeof lane);
  }
}

void simdArray::floatRandomize(double base) const {
  // Stored through volatile so that each value is a double, not an x87 extended intermediate.
  volatile double first = base + 2.34214;
  std::uint8_t* bytes = data.get();
  for (std::uint32_t offset = 0, k = 0; offset + 8 <= SizeInBytes(); offset += 8, ++k) {
    volatile double lane = first + static_cast<double>(k);
    const double stored = lane;
    std::memcpy(bytes + offset, &stored, sizeof stored);
  }
}

void simdArray::Zero() const {
  if (data) std::memset(data.get(), 0, SizeInBytes());
}

bool simdArray::CopyData(const simdArray& from) const {
  if (!data || !from.data || !SameGeometry(from)) return false;
  std::memcpy(data.get(), from.data.get(), SizeInBytes());
  return true;
}

void simdArray::DumpWord() const {
  for (std::uint32_t offset = 0; offset + 8 <= SizeInBytes(); offset += 8) {
    std::uint16_t words[4];
    std::memcpy(words, data.get() + offset, sizeof words);
    dbgprintf("%04X %04X %04X %04X \n", words[0], words[1], words[2], words[3]);
  }
}

namespace {

constexpr std::uint32_t kComparedBlockBytes = 4096;

// h is this array's byte, r the other's.
bool WithinRounding(std::uint8_t h, std::uint8_t r) {
  const int difference = int{h} - int{r};
  return difference == 1 || difference == -1 || difference == 255 || difference == -255 ||
         difference == 128;
}

}  // namespace

bool simdArray::operator==(const simdArray& other) const {
  return Matches(other, recordSize == SSE_SIZE ? ByteRule::rounding : ByteRule::exact);
}

bool simdArray::Matches(const simdArray& other, ByteRule rule) const {
  if (!data || !other.data || !SameGeometry(other)) return false;
  const std::uint8_t* mine = data.get();
  const std::uint8_t* theirs = other.data.get();
  const std::uint32_t size = SizeInBytes();
  // Results nearly always agree: one bulk comparison per block, the byte rule only in a block
  // that differs.
  for (std::uint32_t block = 0; block < size; block += kComparedBlockBytes) {
    const std::uint32_t end = std::min(size, block + kComparedBlockBytes);
    if (std::memcmp(mine + block, theirs + block, end - block) == 0) continue;
    if (rule == ByteRule::exact) return false;
    for (std::uint32_t i = block; i < end; ++i) {
      if (mine[i] == theirs[i] || WithinRounding(mine[i], theirs[i])) continue;
      dbgprintf("simdArray: failing >1 diff on rounding\n");
      return false;
    }
  }
  return true;
}
