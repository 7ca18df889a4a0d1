// The model's rules. Integer forms are exact, as the processor computes them under the default
// MXCSR (the XMM arithmetic shifts fill with the sign, the rounding conversions to integers round
// to nearest even); floating-point forms compute in the x87 extended format (long double, 64-bit
// mantissa) and are rounded once when stored in the lane's format, so a double result may differ
// from the processor's in its last bit (the rounding rule of the comparison allows that). NaN
// operands follow the processor's rule (the first NaN operand, made quiet) rather than the x87's,
// and every lane is read and written through memcpy so that no value passes through a register of
// another format by accident.
#include "processor_tests/simd/simdMathControlCase.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "hostapi/Utilities.h"

namespace {

using Extent = simdMathControlCase::Extent;

template <typename T>
T Load(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Storing a float or double through memory is what rounds an extended intermediate to its format.
template <typename T>
void Store(std::uint8_t* bytes, T value) {
  std::memcpy(bytes, &value, sizeof value);
}

// result element = f(first element, second element) over the whole extent.
template <typename T, typename F>
void Elementwise(const Extent& e, F f) {
  for (std::uint32_t i = 0; i < e.bytes; i += sizeof(T)) {
    Store<T>(e.result + i, static_cast<T>(f(Load<T>(e.first + i), Load<T>(e.second + i))));
  }
}

// f(first lane, second lane, result lane) for every 8- or 16-byte lane.
template <typename F>
void PerLane(const Extent& e, F f) {
  for (std::uint32_t i = 0; i < e.bytes; i += e.laneBytes)
    f(e.first + i, e.second + i, e.result + i);
}

template <typename T>
T Saturate(long long value) {
  if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

template <typename T>
void SaturatingAdd(const Extent& e) {
  Elementwise<T>(e, [](T a, T b) { return Saturate<T>(static_cast<long long>(a) + b); });
}

template <typename T>
void SaturatingSubtract(const Extent& e) {
  Elementwise<T>(e, [](T a, T b) { return Saturate<T>(static_cast<long long>(a) - b); });
}

template <typename T>
void Add(const Extent& e) {
  Elementwise<T>(e, [](T a, T b) { return a + b; });
}

template <typename T>
void Subtract(const Extent& e) {
  Elementwise<T>(e, [](T a, T b) { return a - b; });
}

// All ones where the predicate holds, zero elsewhere.
template <typename T, typename P>
void Compare(const Extent& e, P predicate) {
  Elementwise<T>(e, [predicate](T a, T b) { return predicate(a, b) ? T(~T(0)) : T(0); });
}

enum class ShiftKind { left, logicalRight, arithmeticRight };

// The count is the low byte of the second lane, modulo 32 for words and doublewords and modulo 64
// for quadwords. An XMM count lane with a non-zero high quadword stands for a count beyond every
// element: the logical shifts give zero, the arithmetic ones the sign of each element, as the
// processor does with such a count.
template <typename T>
void Shift(const Extent& e, ShiftKind kind) {
  using Signed = std::make_signed_t<T>;
  constexpr unsigned bits = sizeof(T) * 8;
  PerLane(e, [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    const bool beyond = e.laneBytes == 16 && Load<std::uint64_t>(b + 8) != 0;
    const unsigned count = beyond ? bits : b[0] % (bits == 64 ? 64u : 32u);
    for (std::uint32_t i = 0; i < e.laneBytes; i += sizeof(T)) {
      const T value = Load<T>(a + i);
      T shifted = 0;
      if (kind == ShiftKind::arithmeticRight) {
        const auto sign = static_cast<Signed>(value);
        shifted =
            static_cast<T>(count >= bits ? (sign < 0 ? Signed(-1) : Signed(0)) : sign >> count);
      } else if (count < bits) {
        shifted = kind == ShiftKind::left ? static_cast<T>(value << count) : value >> count;
      }
      Store<T>(r + i, shifted);
    }
  });
}

// The first lane's elements, saturated, fill the low half of the result lane, the second's the
// high.
template <typename Wide, typename Narrow>
void Pack(const Extent& e) {
  PerLane(e, [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    const std::uint32_t count = e.laneBytes / sizeof(Wide);
    for (std::uint32_t i = 0; i < count; ++i) {
      Store<Narrow>(r + i * sizeof(Narrow), Saturate<Narrow>(Load<Wide>(a + i * sizeof(Wide))));
      Store<Narrow>(r + (count + i) * sizeof(Narrow),
                    Saturate<Narrow>(Load<Wide>(b + i * sizeof(Wide))));
    }
  });
}

// Interleaves the low or high halves of the two lanes, the first lane's element first.
template <typename T>
void Unpack(const Extent& e, bool high) {
  PerLane(e, [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    const std::uint32_t half = e.laneBytes / sizeof(T) / 2;
    const std::uint32_t from = high ? half : 0;
    for (std::uint32_t i = 0; i < half; ++i) {
      Store<T>(r + 2 * i * sizeof(T), Load<T>(a + (from + i) * sizeof(T)));
      Store<T>(r + (2 * i + 1) * sizeof(T), Load<T>(b + (from + i) * sizeof(T)));
    }
  });
}

template <typename Float>
struct Format;
template <>
struct Format<float> {
  using Bits = std::uint32_t;
  static constexpr Bits magnitude = 0x7FFFFFFFu;
  static constexpr Bits infinity = 0x7F800000u;
  static constexpr Bits quiet = 0x00400000u;
};
template <>
struct Format<double> {
  using Bits = std::uint64_t;
  static constexpr Bits magnitude = 0x7FFFFFFFFFFFFFFFull;
  static constexpr Bits infinity = 0x7FF0000000000000ull;
  static constexpr Bits quiet = 0x0008000000000000ull;
};

template <typename Float>
bool IsNaN(const std::uint8_t* element) {
  using F = Format<Float>;
  return (Load<typename F::Bits>(element) & F::magnitude) > F::infinity;
}

template <typename Float>
void StoreQuiet(std::uint8_t* r, const std::uint8_t* nan) {
  using F = Format<Float>;
  Store<typename F::Bits>(r, Load<typename F::Bits>(nan) | F::quiet);
}

// f(first element, second element, result element) for each float of a lane; a scalar form
// computes element 0 only and keeps the first lane's other elements.
template <typename Float, typename F>
void FloatLanes(const Extent& e, bool scalar, F f) {
  PerLane(e, [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    const std::uint32_t computed = scalar ? sizeof(Float) : e.laneBytes;
    for (std::uint32_t i = 0; i < computed; i += sizeof(Float)) f(a + i, b + i, r + i);
    std::memcpy(r + computed, a + computed, e.laneBytes - computed);
  });
}

// A NaN operand gives the first NaN operand made quiet; otherwise the operation in extended
// precision, rounded once to the lane's format.
template <typename Float, typename Op>
void Arithmetic(const Extent& e, bool scalar, Op op) {
  FloatLanes<Float>(e, scalar, [op](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    if (IsNaN<Float>(a)) return StoreQuiet<Float>(r, a);
    if (IsNaN<Float>(b)) return StoreQuiet<Float>(r, b);
    const long double exact =
        op(static_cast<long double>(Load<Float>(a)), static_cast<long double>(Load<Float>(b)));
    Store<Float>(r, static_cast<Float>(exact));
  });
}

// The first operand when the predicate holds strictly, else (equality, NaN) the second, bit for
// bit.
template <typename Float, typename P>
void Select(const Extent& e, bool scalar, P firstWins) {
  FloatLanes<Float>(
      e, scalar, [firstWins](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
        std::memcpy(r, firstWins(Load<Float>(a), Load<Float>(b)) ? a : b, sizeof(Float));
      });
}

template <typename Float>
void SquareRoot(const Extent& e, bool scalar) {
  FloatLanes<Float>(e, scalar, [](const std::uint8_t*, const std::uint8_t* b, std::uint8_t* r) {
    const Float operand = Load<Float>(b);
    const long double root = std::sqrt(static_cast<long double>(operand));
    Store<Float>(r, std::isnan(root) ? std::sqrt(operand) : static_cast<Float>(root));
  });
}

// A whole number in the 32-bit range as itself; NaN and anything outside give 0x80000000.
std::int32_t InRange(long double whole) {
  if (!(whole >= -2147483648.0L && whole <= 2147483647.0L)) return std::numeric_limits<int>::min();
  return static_cast<std::int32_t>(whole);
}

// Truncation toward zero.
std::int32_t Truncate(long double value) { return InRange(std::trunc(value)); }

// Round to nearest, ties to even: the default rounding of MXCSR, whatever mode the x87 is in.
std::int32_t RoundToNearestEven(long double value) {
  const long double below = std::floor(value);
  const long double fraction = value - below;
  const bool up = fraction > 0.5L || (fraction == 0.5L && std::fmod(below, 2.0L) != 0.0L);
  return InRange(up ? below + 1.0L : below);
}

// Converts `count` elements of the second lane into the result lane; the rest of it is zero.
template <typename From, typename To, typename Convert>
void ConvertLanes(const Extent& e, std::uint32_t count, Convert convert) {
  PerLane(e, [&](const std::uint8_t*, const std::uint8_t* b, std::uint8_t* r) {
    std::memset(r, 0, e.laneBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      Store<To>(r + i * sizeof(To), convert(Load<From>(b + i * sizeof(From))));
    }
  });
}

// A scalar conversion of element 0 of the second lane; the first lane's other bytes are kept.
template <typename From, typename To>
void ConvertScalar(const Extent& e) {
  PerLane(e, [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    std::memcpy(r, a, e.laneBytes);
    Store<To>(r, static_cast<To>(Load<From>(b)));
  });
}

// result lane = bytes [0, split) of `low` followed by bytes [split, 16) of `high`, each taken from
// the given offset of its lane.
void Combine(const Extent& e, bool lowFromSecond, std::uint32_t lowOffset, bool highFromSecond,
             std::uint32_t highOffset, std::uint32_t split) {
  PerLane(e, [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* r) {
    std::memcpy(r, (lowFromSecond ? b : a) + lowOffset, split);
    std::memcpy(r + split, (highFromSecond ? b : a) + highOffset, e.laneBytes - split);
  });
}

void CopySecond(const Extent& e) { std::memcpy(e.result, e.second, e.bytes); }

const auto kAdd = [](long double a, long double b) { return a + b; };
const auto kSubtract = [](long double a, long double b) { return a - b; };
const auto kMultiply = [](long double a, long double b) { return a * b; };
const auto kDivide = [](long double a, long double b) { return a / b; };
const auto kGreater = [](auto a, auto b) { return a > b; };
const auto kLess = [](auto a, auto b) { return a < b; };

}  // namespace

simdMathControlCase::Extent simdMathControlCase::Lanes(bool xmm) const {
  const std::uint32_t laneBytes = xmm ? 16 : 8;
  return {first.GetData(), second.GetData(), result.GetData(), first.GetRecordCount() * laneBytes,
          laneBytes};
}

bool simdMathControlCase::Calculate(llmmxtest::opcode op) {
  const bool buffers = first.GetData() && second.GetData() && result.GetData();
  if (!first.SameGeometry(second) || !first.SameGeometry(result) ||
      (!buffers && first.GetRecordCount() > 0)) {
    dbgprintf("ERROR: simdArray missmatch!\n");
    return true;
  }
  switch (op) {
#define SIMD_OPCODE(value, enumerator, model, instruction) \
  case llmmxtest::enumerator:                              \
    model;                                                 \
    break;
#include "processor_tests/simd/opcodes.inc"
#undef SIMD_OPCODE
    default:
      dbgprintf("ERROR: Unsupported opcode!\n");
      return true;
  }
  return false;
}

// Wrapping and saturating add and subtract.
void simdMathControlCase::PADDB(bool xmm) { Add<std::uint8_t>(Lanes(xmm)); }
void simdMathControlCase::PADDW(bool xmm) { Add<std::uint16_t>(Lanes(xmm)); }
void simdMathControlCase::PADDD(bool xmm) { Add<std::uint32_t>(Lanes(xmm)); }
void simdMathControlCase::PADDQ() { Add<std::uint64_t>(Lanes(true)); }
void simdMathControlCase::PSUBB() { Subtract<std::uint8_t>(Lanes(false)); }
void simdMathControlCase::PSUBW() { Subtract<std::uint16_t>(Lanes(false)); }
void simdMathControlCase::PSUBD() { Subtract<std::uint32_t>(Lanes(false)); }
void simdMathControlCase::PADDSB(bool xmm) { SaturatingAdd<std::int8_t>(Lanes(xmm)); }
void simdMathControlCase::PADDSW(bool xmm) { SaturatingAdd<std::int16_t>(Lanes(xmm)); }
void simdMathControlCase::PADDUSB(bool xmm) { SaturatingAdd<std::uint8_t>(Lanes(xmm)); }
void simdMathControlCase::PADDUSW(bool xmm) { SaturatingAdd<std::uint16_t>(Lanes(xmm)); }
void simdMathControlCase::PSUBSB(bool xmm) { SaturatingSubtract<std::int8_t>(Lanes(xmm)); }
void simdMathControlCase::PSUBSW(bool xmm) { SaturatingSubtract<std::int16_t>(Lanes(xmm)); }
void simdMathControlCase::PSUBUSB(bool xmm) { SaturatingSubtract<std::uint8_t>(Lanes(xmm)); }
void simdMathControlCase::PSUBUSW(bool xmm) { SaturatingSubtract<std::uint16_t>(Lanes(xmm)); }

// Multiplies.
void simdMathControlCase::PMULHW(bool xmm) {
  Elementwise<std::int16_t>(Lanes(xmm), [](std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>((std::int32_t{a} * b) >> 16);
  });
}
void simdMathControlCase::PMULLW(bool xmm) {
  Elementwise<std::uint16_t>(Lanes(xmm), [](std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(std::uint32_t{a} * b);
  });
}
void simdMathControlCase::PMULHUW() {
  Elementwise<std::uint16_t>(Lanes(true), [](std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>((std::uint32_t{a} * b) >> 16);
  });
}
void simdMathControlCase::PMADDWD(bool xmm) {
  Elementwise<std::uint32_t>(Lanes(xmm), [](std::uint32_t a, std::uint32_t b) {
    const auto low = std::int32_t{static_cast<std::int16_t>(a)} * static_cast<std::int16_t>(b);
    const auto high =
        std::int32_t{static_cast<std::int16_t>(a >> 16)} * static_cast<std::int16_t>(b >> 16);
    return static_cast<std::uint32_t>(low) + static_cast<std::uint32_t>(high);
  });
}
void simdMathControlCase::PMULUDQ() {
  Elementwise<std::uint64_t>(Lanes(true), [](std::uint64_t a, std::uint64_t b) {
    return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
  });
}

// Bitwise, on doublewords; the N forms invert the first operand.
namespace {
void And(const Extent& e) {
  Elementwise<std::uint32_t>(e, [](std::uint32_t a, std::uint32_t b) { return a & b; });
}
void AndNot(const Extent& e) {
  Elementwise<std::uint32_t>(e, [](std::uint32_t a, std::uint32_t b) { return ~a & b; });
}
void Or(const Extent& e) {
  Elementwise<std::uint32_t>(e, [](std::uint32_t a, std::uint32_t b) { return a | b; });
}
void Xor(const Extent& e) {
  Elementwise<std::uint32_t>(e, [](std::uint32_t a, std::uint32_t b) { return a ^ b; });
}
}  // namespace
void simdMathControlCase::PAND(bool xmm) { And(Lanes(xmm)); }
void simdMathControlCase::PANDN(bool xmm) { AndNot(Lanes(xmm)); }
void simdMathControlCase::POR(bool xmm) { Or(Lanes(xmm)); }
void simdMathControlCase::PXOR(bool xmm) { Xor(Lanes(xmm)); }
void simdMathControlCase::ANDPD() { And(Lanes(true)); }
void simdMathControlCase::ANDNPD() { AndNot(Lanes(true)); }
void simdMathControlCase::ORPD() { Or(Lanes(true)); }
void simdMathControlCase::XORPD() { Xor(Lanes(true)); }
void simdMathControlCase::ANDPS() { And(Lanes(true)); }
void simdMathControlCase::ANDNPS() { AndNot(Lanes(true)); }
void simdMathControlCase::ORPS() { Or(Lanes(true)); }
void simdMathControlCase::XORPS() { Xor(Lanes(true)); }

// Shifts.
void simdMathControlCase::PSLLW(bool xmm) { Shift<std::uint16_t>(Lanes(xmm), ShiftKind::left); }
void simdMathControlCase::PSLLD(bool xmm) { Shift<std::uint32_t>(Lanes(xmm), ShiftKind::left); }
void simdMathControlCase::PSLLQ(bool xmm) { Shift<std::uint64_t>(Lanes(xmm), ShiftKind::left); }
void simdMathControlCase::PSRLW(bool xmm) {
  Shift<std::uint16_t>(Lanes(xmm), ShiftKind::logicalRight);
}
void simdMathControlCase::PSRLD(bool xmm) {
  Shift<std::uint32_t>(Lanes(xmm), ShiftKind::logicalRight);
}
void simdMathControlCase::PSRLQ(bool xmm) {
  Shift<std::uint64_t>(Lanes(xmm), ShiftKind::logicalRight);
}
void simdMathControlCase::PSRAW(bool xmm) {
  Shift<std::uint16_t>(Lanes(xmm), ShiftKind::arithmeticRight);
}
void simdMathControlCase::PSRAD(bool xmm) {
  Shift<std::uint32_t>(Lanes(xmm), ShiftKind::arithmeticRight);
}

// Packs and unpacks.
void simdMathControlCase::PACKSSWB(bool xmm) { Pack<std::int16_t, std::int8_t>(Lanes(xmm)); }
void simdMathControlCase::PACKSSDW(bool xmm) { Pack<std::int32_t, std::int16_t>(Lanes(xmm)); }
void simdMathControlCase::PACKUSWB(bool xmm) { Pack<std::int16_t, std::uint8_t>(Lanes(xmm)); }
void simdMathControlCase::PUNPCKHBW(bool xmm) { Unpack<std::uint8_t>(Lanes(xmm), true); }
void simdMathControlCase::PUNPCKHWD(bool xmm) { Unpack<std::uint16_t>(Lanes(xmm), true); }
void simdMathControlCase::PUNPCKHDQ(bool xmm) { Unpack<std::uint32_t>(Lanes(xmm), true); }
void simdMathControlCase::PUNPCKHQDQ() { Unpack<std::uint64_t>(Lanes(true), true); }
void simdMathControlCase::PUNPCKLBW(bool xmm) { Unpack<std::uint8_t>(Lanes(xmm), false); }
void simdMathControlCase::PUNPCKLWD(bool xmm) { Unpack<std::uint16_t>(Lanes(xmm), false); }
void simdMathControlCase::PUNPCKLDQ(bool xmm) { Unpack<std::uint32_t>(Lanes(xmm), false); }
void simdMathControlCase::PUNPCKLQDQ() { Unpack<std::uint64_t>(Lanes(true), false); }
void simdMathControlCase::UNPCKHPD() { Unpack<std::uint64_t>(Lanes(true), true); }
void simdMathControlCase::UNPCKLPD() { Unpack<std::uint64_t>(Lanes(true), false); }

// Compares, signed for "greater".
void simdMathControlCase::PCMPEQB() {
  Compare<std::uint8_t>(Lanes(false), [](auto a, auto b) { return a == b; });
}
void simdMathControlCase::PCMPEQW() {
  Compare<std::uint16_t>(Lanes(false), [](auto a, auto b) { return a == b; });
}
void simdMathControlCase::PCMPEQD() {
  Compare<std::uint32_t>(Lanes(false), [](auto a, auto b) { return a == b; });
}
void simdMathControlCase::PCMPGTB() { Compare<std::int8_t>(Lanes(false), kGreater); }
void simdMathControlCase::PCMPGTW() { Compare<std::int16_t>(Lanes(false), kGreater); }
void simdMathControlCase::PCMPGTD() { Compare<std::int32_t>(Lanes(false), kGreater); }

// Average, maximum and minimum of integers.
void simdMathControlCase::PAVGB() {
  Elementwise<std::uint8_t>(Lanes(true), [](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>((unsigned{a} + b + 1) >> 1);
  });
}
void simdMathControlCase::PAVGW() {
  Elementwise<std::uint16_t>(Lanes(true), [](std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>((unsigned{a} + b + 1) >> 1);
  });
}
void simdMathControlCase::PMAXSW() {
  Elementwise<std::int16_t>(Lanes(true),
                            [](std::int16_t a, std::int16_t b) { return a > b ? a : b; });
}
void simdMathControlCase::PMAXUB() {
  Elementwise<std::uint8_t>(Lanes(true),
                            [](std::uint8_t a, std::uint8_t b) { return a > b ? a : b; });
}
void simdMathControlCase::PMINSW() {
  Elementwise<std::int16_t>(Lanes(true),
                            [](std::int16_t a, std::int16_t b) { return a < b ? a : b; });
}
void simdMathControlCase::PMINUB() {
  Elementwise<std::uint8_t>(Lanes(true),
                            [](std::uint8_t a, std::uint8_t b) { return a < b ? a : b; });
}

// Moves: copies of the second operand, whole or in part.
void simdMathControlCase::MOVQ(bool xmm) {
  if (xmm) {
    PerLane(Lanes(true), [](const std::uint8_t*, const std::uint8_t* b, std::uint8_t* r) {
      std::memcpy(r, b, 8);
      std::memset(r + 8, 0, 8);
    });
  } else {
    CopySecond(Lanes(false));
  }
}
void simdMathControlCase::MOVAPD() { CopySecond(Lanes(true)); }
void simdMathControlCase::MOVUPD() { CopySecond(Lanes(true)); }
void simdMathControlCase::MOVDQA() { CopySecond(Lanes(true)); }
void simdMathControlCase::MOVDQU() { CopySecond(Lanes(true)); }
void simdMathControlCase::MOVUPS() { CopySecond(Lanes(true)); }
void simdMathControlCase::MOVSD() { Combine(Lanes(true), true, 0, false, 8, 8); }
void simdMathControlCase::MOVSS() { Combine(Lanes(true), true, 0, false, 4, 4); }
void simdMathControlCase::MOVHLPS() { Combine(Lanes(true), true, 8, false, 8, 8); }
void simdMathControlCase::MOVLHPS() { Combine(Lanes(true), false, 0, true, 0, 8); }

// Floating-point arithmetic.
void simdMathControlCase::ADDPD() { Arithmetic<double>(Lanes(true), false, kAdd); }
void simdMathControlCase::ADDSD() { Arithmetic<double>(Lanes(true), true, kAdd); }
void simdMathControlCase::ADDSS() { Arithmetic<float>(Lanes(true), true, kAdd); }
void simdMathControlCase::SUBPD() { Arithmetic<double>(Lanes(true), false, kSubtract); }
void simdMathControlCase::SUBSD() { Arithmetic<double>(Lanes(true), true, kSubtract); }
void simdMathControlCase::SUBPS() { Arithmetic<float>(Lanes(true), false, kSubtract); }
void simdMathControlCase::SUBSS() { Arithmetic<float>(Lanes(true), true, kSubtract); }
void simdMathControlCase::MULPD() { Arithmetic<double>(Lanes(true), false, kMultiply); }
void simdMathControlCase::MULSD() { Arithmetic<double>(Lanes(true), true, kMultiply); }
void simdMathControlCase::MULPS() { Arithmetic<float>(Lanes(true), false, kMultiply); }
void simdMathControlCase::MULSS() { Arithmetic<float>(Lanes(true), true, kMultiply); }
void simdMathControlCase::DIVPD() { Arithmetic<double>(Lanes(true), false, kDivide); }
void simdMathControlCase::DIVSD() { Arithmetic<double>(Lanes(true), true, kDivide); }
void simdMathControlCase::DIVPS() { Arithmetic<float>(Lanes(true), false, kDivide); }
void simdMathControlCase::DIVSS() { Arithmetic<float>(Lanes(true), true, kDivide); }
void simdMathControlCase::MAXPD() { Select<double>(Lanes(true), false, kGreater); }
void simdMathControlCase::MAXSD() { Select<double>(Lanes(true), true, kGreater); }
void simdMathControlCase::MAXPS() { Select<float>(Lanes(true), false, kGreater); }
void simdMathControlCase::MAXSS() { Select<float>(Lanes(true), true, kGreater); }
void simdMathControlCase::MINPD() { Select<double>(Lanes(true), false, kLess); }
void simdMathControlCase::MINSD() { Select<double>(Lanes(true), true, kLess); }
void simdMathControlCase::MINPS() { Select<float>(Lanes(true), false, kLess); }
void simdMathControlCase::MINSS() { Select<float>(Lanes(true), true, kLess); }
void simdMathControlCase::SQRTPD() { SquareRoot<double>(Lanes(true), false); }
void simdMathControlCase::SQRTSD() { SquareRoot<double>(Lanes(true), true); }
void simdMathControlCase::SQRTPS() { SquareRoot<float>(Lanes(true), false); }
void simdMathControlCase::SQRTSS() { SquareRoot<float>(Lanes(true), true); }

// Conversions.
void simdMathControlCase::CVTPD2PS() {
  ConvertLanes<double, float>(Lanes(true), 2, [](double d) { return static_cast<float>(d); });
}
void simdMathControlCase::CVTPS2PD() {
  ConvertLanes<float, double>(Lanes(true), 2, [](float f) { return static_cast<double>(f); });
}
void simdMathControlCase::CVTSD2SS() { ConvertScalar<double, float>(Lanes(true)); }
void simdMathControlCase::CVTSS2SD() { ConvertScalar<float, double>(Lanes(true)); }
void simdMathControlCase::CVTDQ2PD() {
  ConvertLanes<std::int32_t, double>(Lanes(true), 2,
                                     [](std::int32_t i) { return static_cast<double>(i); });
}
void simdMathControlCase::CVTTPD2DQ() {
  ConvertLanes<double, std::int32_t>(Lanes(true), 2, [](double d) { return Truncate(d); });
}
void simdMathControlCase::CVTPD2DQ() {
  ConvertLanes<double, std::int32_t>(Lanes(true), 2,
                                     [](double d) { return RoundToNearestEven(d); });
}
void simdMathControlCase::CVTTPS2DQ() {
  ConvertLanes<float, std::int32_t>(Lanes(true), 4, [](float f) { return Truncate(f); });
}
void simdMathControlCase::CVTPS2DQ() {
  ConvertLanes<float, std::int32_t>(Lanes(true), 4, [](float f) { return RoundToNearestEven(f); });
}

namespace {

// The forms whose results the model computes as floating-point values.
constexpr llmmxtest::opcode kFloatingPointResults[] = {
    llmmxtest::OP_ADDPD,    llmmxtest::OP_ADDSD,    llmmxtest::OP_ADDSS,    llmmxtest::OP_SUBPD,
    llmmxtest::OP_SUBSD,    llmmxtest::OP_SUBPS,    llmmxtest::OP_SUBSS,    llmmxtest::OP_MULPD,
    llmmxtest::OP_MULSD,    llmmxtest::OP_MULPS,    llmmxtest::OP_MULSS,    llmmxtest::OP_DIVPD,
    llmmxtest::OP_DIVSD,    llmmxtest::OP_DIVPS,    llmmxtest::OP_DIVSS,    llmmxtest::OP_SQRTPD,
    llmmxtest::OP_SQRTSD,   llmmxtest::OP_SQRTPS,   llmmxtest::OP_SQRTSS,   llmmxtest::OP_MAXPD,
    llmmxtest::OP_MAXSD,    llmmxtest::OP_MAXPS,    llmmxtest::OP_MAXSS,    llmmxtest::OP_MINPD,
    llmmxtest::OP_MINSD,    llmmxtest::OP_MINPS,    llmmxtest::OP_MINSS,    llmmxtest::OP_CVTDQ2PD,
    llmmxtest::OP_CVTPD2PS, llmmxtest::OP_CVTPS2PD, llmmxtest::OP_CVTSD2SS, llmmxtest::OP_CVTSS2SD,
};

}  // namespace

simdArray::ByteRule simdMathControlCase::ComparisonFor(llmmxtest::opcode op) {
  for (const llmmxtest::opcode floatingPoint : kFloatingPointResults) {
    if (op == floatingPoint) return simdArray::ByteRule::rounding;
  }
  return simdArray::ByteRule::exact;
}
