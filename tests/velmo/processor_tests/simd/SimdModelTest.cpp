// The reference model against results worked out by hand from the instruction set reference (and,
// where the model has a rule of its own, from that rule): shifts, saturation, packs, unpacks,
// NaN and signed-zero selection, conversions, scalar forms. Then the array itself: its fillers,
// the tolerant comparison of 32-byte records and the model's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "processor_tests/DebugCapture.h"
#include "processor_tests/simd/simdArray.h"
#include "processor_tests/simd/simdMathControlCase.h"

using namespace llmmxtest;

namespace {

// Reinterprets the bytes of a double through memcpy, so the tables can state floating-point
// results as bit patterns. As values, +0.0 equals -0.0 and a NaN equals nothing; as bits, D(-0.0)
// is 0x8000000000000000 and D(0.0) is 0, so the signed-zero and NaN rows can tell them apart.
std::uint64_t D(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Two floats in one quadword, `low` in bits 0-31.
std::uint64_t F(float low, float high) {
  std::uint32_t words[2];
  std::memcpy(&words[0], &low, 4);
  std::memcpy(&words[1], &high, 4);
  // The braces widen the upper word to 64 bits before the shift, because shifting a 32-bit value
  // by 32 is undefined. F(1.5f, -2.0f) joins 0x3FC00000 and 0xC0000000 into 0xC00000003FC00000.
  return std::uint64_t{words[1]} << 32 | words[0];
}

// Bit 51 is the quiet bit of a double. The payload 0x123 marks this NaN, so a row can show which
// operand was passed on.
constexpr std::uint64_t kQuietNaN = 0x7FF8000000000123ull;
// Bit 51 is clear, and the non-zero payload is what keeps this from being infinity. Made quiet it
// becomes 0x7FF8000000000456, the value the ADDPD row builds with its OR.
constexpr std::uint64_t kSignalingNaN = 0x7FF0000000000456ull;
// The NaN that an invalid operation creates when no operand is a NaN: sign and quiet bits set,
// payload zero. It differs from kQuietNaN in sign and payload, so a created NaN can't pass for a
// propagated one.
constexpr std::uint64_t kDefaultNaN = 0xFFF8000000000000ull;

// One row of the result table. Index 0 of each array is the low quadword, and quadwords left out
// of an initializer are zero, so an MMX row can give just one.
struct ModelCase {
  const char* what;
  opcode op;
  std::uint64_t first[2];
  std::uint64_t second[2];
  std::uint64_t expected[2];  // an MMX form leaves the second quadword of its record alone (0)
};

// Runs the model over one 16-byte record whose first 8 (MMX) or 16 (XMM) bytes hold the case.
std::vector<std::uint64_t> RunModel(const ModelCase& c) {
  // One record of this size is 16 bytes, enough for both families: an MMX form works on the low 8
  // bytes, an XMM form on all 16. The arrays are const, yet their bytes are written below through
  // GetData; const covers the object, not its buffer.
  const simdArray first(simdArray::MMX_SIZE, 1), second(simdArray::MMX_SIZE, 1),
      result(simdArray::MMX_SIZE, 1);
  // Needed before the run: an MMX form leaves bytes 8-15 as they were, and the tables expect to
  // read zero there.
  result.Zero();
  std::memcpy(first.GetData(), c.first, 16);
  std::memcpy(second.GetData(), c.second, 16);
  // Calculate returns false on success. EXPECT is used because gtest's ASSERT macros return
  // without a value, which a function returning a vector can't do.
  EXPECT_FALSE(simdMathControlCase(first, second, result).Calculate(c.op)) << c.what;
  std::vector<std::uint64_t> lanes(2);
  std::memcpy(lanes.data(), result.GetData(), 16);
  return lanes;
}

// Exact checks of single lanes, complementing the comparison with the processor, which tolerates
// rounding differences in floating-point forms.
TEST(SimdModel, ResultsWorkedOutFromTheInstructionReference) {
  // As a first operand this exposes what a form does with bits it doesn't compute: in the CVTPD2DQ
  // row the high quadword must come out zero, though the first operand holds all ones there.
  const std::uint64_t ones = ~0ull;
  // Lanes count from the low end, so 0x00019C64 holds the bytes 64, 9C (-100) and 01. The PSLLW
  // rows pin the model's own count rule: 16 stays 16 and clears the words, while 33 becomes 1 and
  // turns 8001 into 0002, where a processor would clear them. In the CVTPD2DQ range row the two
  // equal halves have different reasons: 2147483647.5 rounds to 2^31, which doesn't fit and gives
  // 0x80000000, whereas -2147483648.5 rounds to -2^31, which fits and has those same bits.
  const ModelCase cases[] = {
      // Shifts: words FFFF 8001 0003 0002 (word 0 first).
      {"PSLLW 15 keeps only bit 0, moved to bit 15",
       OP_PSLLW,
       {0x000200038001FFFFull},
       {15},
       {0x0000800080008000ull}},
      {"PSLLW 16 clears every word", OP_PSLLW, {0x000200038001FFFFull}, {16}, {0}},
      {"PSLLW 33 shifts by 33 mod 32 = 1",
       OP_PSLLW,
       {0x000200038001FFFFull},
       {33},
       {0x000400060002FFFEull}},
      {"PSRAW 20 fills with the sign",
       OP_PSRAW,
       {0x00007FFF80008000ull},
       {20},
       {0x00000000FFFFFFFFull}},
      {"PSRLQ 4 of the MMX form", OP_PSRLQ, {0x8000000000000010ull}, {4}, {0x0800000000000001ull}},
      {"PSRAD 31 keeps the sign", OP_PSRAD, {0x7FFFFFFF80000000ull}, {31}, {0x00000000FFFFFFFFull}},
      {"XMM PSRLW 1 of all ones shifts zeros in",
       OP_PSRLW_XMM,
       {ones, ones},
       {1, 0},
       {0x7FFF7FFF7FFF7FFFull, 0x7FFF7FFF7FFF7FFFull}},
      {"XMM PSRLW with a non-zero high count quadword clears the lane",
       OP_PSRLW_XMM,
       {ones, ones},
       {1, 1},
       {0, 0}},
      {"XMM PSRAW with a non-zero high count quadword fills each word with its sign",
       OP_PSRAW_XMM,
       {0x7FFF8000FFFF0001ull, 0x00008001FFFE7000ull},
       {1, 1},
       {0x0000FFFFFFFF0000ull, 0x0000FFFFFFFF0000ull}},
      {"XMM PSRAD with a non-zero high count quadword fills each doubleword with its sign",
       OP_PSRAD_XMM,
       {0x7FFFFFFF80000000ull, 0x00000001FFFFFFFFull},
       {0, 0x100},
       {0x00000000FFFFFFFFull, 0x00000000FFFFFFFFull}},
      {"XMM PSRAW 3 with a zero high count quadword",
       OP_PSRAW_XMM,
       {0x7FFF8000FFFF0010ull, 0},
       {3, 0},
       {0x0FFFF000FFFF0002ull, 0}},
      {"XMM PSLLQ 4 shifts both quadwords",
       OP_PSLLQ_XMM,
       {0x1000000000000001ull, 0x0F},
       {4, 0},
       {0x0000000000000010ull, 0xF0}},
      // Saturating add and subtract: bytes 64 9C 01 (byte 0 first) and friends.
      {"PADDSB: 100+100=127, -100-100=-128, 1+2=3",
       OP_PADDSB,
       {0x00019C64},
       {0x00029C64},
       {0x0003807F}},
      {"PADDUSB: 200+100=255, 1+1=2", OP_PADDUSB, {0x01C8}, {0x0164}, {0x02FF}},
      {"PSUBUSB: 5-10=0, 10-5=5", OP_PSUBUSB, {0x0A05}, {0x050A}, {0x0500}},
      {"PSUBSW: -32768-1=-32768, 1-2=-1", OP_PSUBSW, {0x00018000}, {0x00020001}, {0xFFFF8000}},
      {"PADDUSW_XMM: 0xFFFF+1=0xFFFF in the high quadword",
       OP_PADDUSW_XMM,
       {0, 0xFFFF},
       {0, 1},
       {0, 0xFFFF}},
      {"PADDB wraps", OP_PADDB, {0xFF}, {0x02}, {0x01}},
      {"PSUBB computes first minus second", OP_PSUBB, {0x05}, {0x07}, {0xFE}},
      // Multiplies: words 4000 FFFF / 4000 0001.
      {"PMULHW: 0x4000*0x4000 high 0x1000, -1*1 high 0xFFFF",
       OP_PMULHW,
       {0xFFFF4000},
       {0x00014000},
       {0xFFFF1000}},
      {"PMULLW: low halves of the products", OP_PMULLW, {0xFFFF4000}, {0x00014000}, {0xFFFF0000}},
      {"PMADDWD: 1*5+2*6=17, 3*7+4*8=53",
       OP_PMADDWD,
       {0x0004000300020001ull},
       {0x0008000700060005ull},
       {0x0000003500000011ull}},
      {"PMADDWD wraps -32768*-32768*2 to 0x80000000",
       OP_PMADDWD,
       {0x80008000},
       {0x80008000},
       {0x80000000}},
      {"PMULUDQ: the low doublewords, 64-bit product",
       OP_PMULUDQ,
       {0x00000005FFFFFFFFull, 2},
       {0x00000007FFFFFFFFull, 3},
       {0xFFFFFFFE00000001ull, 6}},
      {"PMULHUW is unsigned: 0xFFFF*0xFFFF high 0xFFFE, 0x8000*2 high 1 (signed: 0xFFFF)",
       OP_PMULHUW,
       {0x8000FFFF, 0x0003},
       {0x0002FFFF, 0x5555},
       {0x0001FFFE, 0x0000}},
      {"PADDQ carries across the doublewords and wraps",
       OP_PADDQ,
       {0x00000000FFFFFFFFull, ones},
       {1, 2},
       {0x0000000100000000ull, 1}},
      // Bitwise.
      {"PANDN inverts the first operand", OP_PANDN, {0xFF00FF00}, {0x0FF00FF0}, {0x00F000F0}},
      // Packs.
      {"PACKUSWB: -5 -> 0, 300 -> 255, 128 -> 128; second operand in the high half",
       OP_PACKUSWB,
       {0x7FFF0080012CFFFBull},
       {0x0001},
       {0x00000001FF80FF00ull}},
      {"PACKSSWB: 256 -> 127, -256 -> -128", OP_PACKSSWB, {0xFF000100}, {0}, {0x807F}},
      {"PACKSSDW: 70000 -> 32767, -70000 -> -32768",
       OP_PACKSSDW,
       {0xFFFEEE9000011170ull},
       {0x0000000100000002ull},
       {0x0001000280007FFFull}},
      // Unpacks: bytes 00..07 and 08..0F.
      {"PUNPCKLBW interleaves the low halves, first operand first",
       OP_PUNPCKLBW,
       {0x0706050403020100ull},
       {0x0F0E0D0C0B0A0908ull},
       {0x0B030A0209010800ull}},
      {"PUNPCKHWD interleaves the high halves",
       OP_PUNPCKHWD,
       {0x0706050403020100ull},
       {0x0F0E0D0C0B0A0908ull},
       {0x0F0E07060D0C0504ull}},
      {"PUNPCKHQDQ takes both high quadwords", OP_PUNPCKHQDQ, {1, 2}, {3, 4}, {2, 4}},
      {"UNPCKLPS interleaves the low floats",
       OP_UNPCKLPS,
       {0x2222222211111111ull, 5},
       {0x4444444433333333ull, 6},
       {0x3333333311111111ull, 0x4444444422222222ull}},
      // Compares.
      {"PCMPGTB is signed: 1 > -1, -128 < 127", OP_PCMPGTB, {0x8001}, {0x7FFF}, {0x00FF}},
      {"PCMPEQW: equal words, the zero ones too, become all ones",
       OP_PCMPEQW,
       {0x00050004},
       {0x00050003},
       {0xFFFFFFFFFFFF0000ull}},
      // Average, maximum, minimum.
      {"PAVGB rounds up: (1+2+1)>>1 = 2, (255+255+1)>>1 = 255",
       OP_PAVGB,
       {0xFF01, 0},
       {0xFF02, 0},
       {0xFF02, 0}},
      {"PAVGW rounds up: (1+2+1)>>1 = 2, (0xFFFF+0xFFFF+1)>>1 = 0xFFFF, 2 and 4 give 3",
       OP_PAVGW,
       {0x0002FFFF0001ull, 0},
       {0x0004FFFF0002ull, 0},
       {0x0003FFFF0002ull, 0}},
      {"PMAXSW is signed", OP_PMAXSW, {0x0001FFFF, 0}, {0x00020001, 0}, {0x00020001, 0}},
      {"PMAXUB is unsigned: 0x80 above 0x7F, 0xFF above 0x01",
       OP_PMAXUB,
       {0, 0x01FF80ull},
       {0, 0x02017Full},
       {0, 0x02FF80ull}},
      {"PMINSW is signed: -1 below 1, -32768 below 32767",
       OP_PMINSW,
       {0x7FFFFFFF, 0x0005},
       {0x80000001, 0x0004},
       {0x8000FFFF, 0x0004}},
      {"PMINUB is unsigned", OP_PMINUB, {0x80, 0}, {0x7F, 0}, {0x7F, 0}},
      {"PUNPCKLQDQ takes both low quadwords", OP_PUNPCKLQDQ, {1, 2}, {3, 4}, {1, 3}},
      // Moves.
      {"MOVQ of the XMM form zeroes the high quadword", OP_MOVQ_XMM, {1, 2}, {3, 4}, {3, 0}},
      {"MOVSS replaces float 0 only",
       OP_MOVSS,
       {0x2222222211111111ull, 5},
       {0x4444444433333333ull, 6},
       {0x2222222233333333ull, 5}},
      {"MOVHLPS: floats 2-3 of the second into 0-1", OP_MOVHLPS, {1, 2}, {3, 4}, {4, 2}},
      {"MOVLHPS: floats 0-1 of the second into 2-3", OP_MOVLHPS, {1, 2}, {3, 4}, {1, 3}},
      // Floating point.
      {"ADDSD adds double 0 and keeps double 1 of the first",
       OP_ADDSD,
       {D(1.0), D(3.0)},
       {D(2.0), D(5.0)},
       {D(3.0), D(3.0)}},
      {"SUBPD: first minus second",
       OP_SUBPD,
       {D(1.0), D(0.5)},
       {D(3.0), D(0.25)},
       {D(-2.0), D(0.25)}},
      {"DIVSS of floats keeps floats 1-3",
       OP_DIVSS,
       {F(1.0f, 7.0f), 9},
       {F(4.0f, 8.0f), 10},
       {F(0.25f, 7.0f), 9}},
      {"ADDPD: a NaN operand gives the first NaN operand, made quiet",
       OP_ADDPD,
       {kQuietNaN, D(1.0)},
       {kSignalingNaN, kSignalingNaN},
       {kQuietNaN, kSignalingNaN | 0x0008000000000000ull}},
      {"MULPD of infinity and zero gives the default NaN",
       OP_MULPD,
       {0x7FF0000000000000ull, D(2.0)},
       {D(0.0), D(3.0)},
       {kDefaultNaN, D(6.0)}},
      {"MAXPD with a NaN gives the second operand, whichever is the NaN",
       OP_MAXPD,
       {kQuietNaN, D(1.0)},
       {D(2.0), kQuietNaN},
       {D(2.0), kQuietNaN}},
      {"MAXPD of +0 and -0 gives the second operand",
       OP_MAXPD,
       {D(0.0), D(-0.0)},
       {D(-0.0), D(0.0)},
       {D(-0.0), D(0.0)}},
      {"MINSD: the strictly smaller first, else second",
       OP_MINSD,
       {D(1.0), D(9.0)},
       {D(2.0), D(8.0)},
       {D(1.0), D(9.0)}},
      {"SQRTPD: sqrt(4) = 2, sqrt(-1) is the default NaN",
       OP_SQRTPD,
       {0, 0},
       {D(4.0), D(-1.0)},
       {D(2.0), kDefaultNaN}},
      {"CVTPD2DQ rounds 2.75 to 3 and -2.75 to -3, zeroes the high quadword",
       OP_CVTPD2DQ,
       {ones, ones},
       {D(2.75), D(-2.75)},
       {0xFFFFFFFD00000003ull, 0}},
      {"CVTPD2DQ rounds ties to even: 2.5 -> 2, -3.5 -> -4",
       OP_CVTPD2DQ,
       {0, 0},
       {D(2.5), D(-3.5)},
       {0xFFFFFFFC00000002ull, 0}},
      {"CVTPD2DQ: 2147483647.5 rounds out of range, -2147483648.5 to -2^31",
       OP_CVTPD2DQ,
       {0, 0},
       {D(2147483647.5), D(-2147483648.5)},
       {0x8000000080000000ull, 0}},
      {"CVTTPD2DQ truncates 2.75 to 2 and -2.75 to -2",
       OP_CVTTPD2DQ,
       {0, 0},
       {D(2.75), D(-2.75)},
       {0xFFFFFFFE00000002ull, 0}},
      {"CVTTPD2DQ of 3e9 and NaN gives 0x80000000",
       OP_CVTTPD2DQ,
       {0, 0},
       {D(3e9), kQuietNaN},
       {0x8000000080000000ull, 0}},
      {"CVTDQ2PD of 0xFFFFFFFF is -1.0",
       OP_CVTDQ2PD,
       {0, 0},
       {0x00000002FFFFFFFFull, 7},
       {D(-1.0), D(2.0)}},
      {"CVTPD2PS converts doubles 0-1 and zeroes floats 2-3",
       OP_CVTPD2PS,
       {ones, ones},
       {D(1.5), D(-2.0)},
       {F(1.5f, -2.0f), 0}},
      {"CVTSS2SD converts float 0 and keeps double 1",
       OP_CVTSS2SD,
       {0, D(5.0)},
       {F(0.5f, 3.0f), 0},
       {D(0.5), D(5.0)}},
      {"CVTPS2DQ rounds to nearest even: -1.5 -> -2, 2.5 -> 2, 0.75 -> 1, 3e9 out of range",
       OP_CVTPS2DQ,
       {0, 0},
       {F(-1.5f, 2.5f), F(0.75f, 3e9f)},
       {0x00000002FFFFFFFEull, 0x8000000000000001ull}},
      {"CVTTPS2DQ truncates: -1.5 -> -1, 2.5 -> 2, 0.75 -> 0",
       OP_CVTTPS2DQ,
       {0, 0},
       {F(-1.5f, 2.5f), F(0.75f, 3e9f)},
       {0x00000002FFFFFFFFull, 0x8000000000000000ull}},
  };
  // Both quadwords are compared for MMX rows too. In the PCMPEQW row this catches a model that
  // runs on past 8 bytes: the zero words up there are equal and would turn into all ones.
  for (const ModelCase& c : cases) {
    const std::vector<std::uint64_t> got = RunModel(c);
    // gtest prints the compared integers in decimal, so the message repeats the result in
    // hexadecimal to show its lanes.
    EXPECT_EQ(got[0], c.expected[0]) << c.what << std::hex << " got " << got[0];
    EXPECT_EQ(got[1], c.expected[1]) << c.what << std::hex << " got " << got[1];
  }
}

// Pins the path a floating-point result takes in the model: computed with a 64-bit mantissa, then
// rounded to float or double. In the second row that yields 0x3FF0000000000000, where rounding the
// exact sum directly would yield 0x3FF0000000000001. Such a last-bit gap is why floating-point
// forms are compared with the processor under the rounding rule.
TEST(SimdModel, ExtendedPrecisionIsRoundedOnceToTheLaneFormat) {
  const ModelCase cases[] = {
      // 1 + 2^-24 is halfway between two floats: round to nearest even gives 1.0.
      {"float tie rounds to even", OP_ADDSS, {F(1.0f, 0), 0}, {F(0x1p-24f, 0), 0}, {F(1.0f, 0), 0}},
      // 1 + 2^-53 + 2^-105: the 64-bit mantissa drops 2^-105, which leaves a tie for double that
      // rounds to even, 1.0 (a single rounding of the exact sum would give 1 + 2^-52).
      {"the extended intermediate decides",
       OP_ADDSD,
       {D(1.0), 0},
       {D(0x1.0000000000001p-53), 0},
       {D(1.0), 0}},
  };
  for (const ModelCase& c : cases) {
    // The low quadword holds the whole computed lane, and for ADDSS also float 1, which must stay
    // 0.
    EXPECT_EQ(RunModel(c)[0], c.expected[0]) << c.what;
  }
}

// With an argument of 0.0 the series starts at 2.34214, and two 32-byte records hold its first
// eight doubles.
TEST(SimdArray, FloatRandomizeBuildsASeriesWithStepOne) {
  const simdArray array(simdArray::SSE_SIZE, 2);
  array.floatRandomize(0.0);
  double lanes[8];
  std::memcpy(lanes, array.GetData(), sizeof lanes);
  // These checks compare doubles exactly. Changing the order of additions inside the filler could
  // alter a last bit and fail them.
  EXPECT_EQ(lanes[0], 2.34214);
  EXPECT_EQ(lanes[1], 3.34214);
  EXPECT_EQ(lanes[7], 9.34214);
}

// The filler produces shift counts. A count is read as a whole quadword, so a stray bit in the
// high doubleword would make it huge and the shift would just clear or sign-fill the lane.
TEST(SimdArray, RandomizeByQwordLeavesEveryHighDoublewordZero) {
  simdArray array(simdArray::MMX_SIZE, 2048);
  array.RandomizeByQWORD(15);
  std::uint32_t highest = 0;
  for (std::uint32_t offset = 0; offset < array.SizeInBytes(); offset += 8) {
    std::uint32_t lane[2];
    std::memcpy(lane, array.GetData() + offset, sizeof lane);
    ASSERT_EQ(lane[1], 0u) << "lane at " << offset;
    // The bound is inclusive: 15 itself may be drawn, and is still a real shift for a 16-bit word.
    ASSERT_LE(lane[0], 15u);
    highest = std::max(highest, lane[0]);
  }
  // 2048 records of 16 bytes give 4096 quadwords. If the 16 values are equally likely, the chance
  // that 15 is absent is (15/16)^4096, about e^-264, so a failure here points to an exclusive
  // bound or a poor spread.
  EXPECT_EQ(highest, 15u) << "4096 draws reach the bound";
}

// Reproducibility rests on setting the seed before filling: two arrays of the same size with seed
// 77 must match byte for byte.
TEST(SimdArray, TheSameSeedFillsTheSameBytes) {
  simdArray first(simdArray::MMX_SIZE, 64), second(simdArray::MMX_SIZE, 64);
  first.SetSeed(77);
  second.SetSeed(77);
  first.Randomize();
  second.Randomize();
  EXPECT_EQ(std::memcmp(first.GetData(), second.GetData(), first.SizeInBytes()), 0);
  // A new seed must change the content, otherwise SetSeed could be ignored and the first
  // comparison would still pass. Both seeds are fixed, so the outcome doesn't vary from run to
  // run.
  second.SetSeed(78);
  second.Randomize();
  EXPECT_NE(std::memcmp(first.GetData(), second.GetData(), first.SizeInBytes()), 0);
}

// Two neighbouring bytes for each side of a comparison, and what operator== must answer. The left
// and right operands aren't interchangeable, so mine and theirs must keep their places.
struct EqualityCase {
  simdArray::RegisterSize size;
  std::uint8_t mine;
  std::uint8_t theirs;
  // The byte just above, in the same quadword, for a difference of one that carries across bytes.
  std::uint8_t mineNext;
  std::uint8_t theirsNext;
  bool equal;
  // Whether the comparison must report a difference beyond rounding. An exact mismatch in 16-byte
  // records returns false without this message.
  bool roundingMessage;
};

// Pins operator==, which picks its rule from the record size: tolerant for 32-byte records, exact
// for 16-byte ones. The tolerance depends on direction: 0x90 against 0x10 passes, 0x10 against
// 0x90 fails. That fits a signed byte difference, -112 - 16 = -128 against 16 + 112 = 128, with
// values above 1 refused.
TEST(SimdArray, ToleratesRoundingOnlyInThirtyTwoByteRecords) {
  // In the carry row the two-byte values are 0x0100 and 0x00FF, one apart, although both bytes
  // differ.
  const EqualityCase cases[] = {
      {simdArray::SSE_SIZE, 0x10, 0x0F, 0, 0, true, false},
      {simdArray::SSE_SIZE, 0x0F, 0x10, 0, 0, true, false},
      {simdArray::SSE_SIZE, 0x90, 0x10, 0, 0, true, false},
      {simdArray::SSE_SIZE, 0x10, 0x90, 0, 0, false, true},
      {simdArray::SSE_SIZE, 0x12, 0x10, 0, 0, false, true},
      {simdArray::SSE_SIZE, 0x00, 0xFF, 0x01, 0x00, true, false},  // one more, carried
      {simdArray::MMX_SIZE, 0x10, 0x0F, 0, 0, false, false},
      {simdArray::MMX_SIZE, 0x90, 0x10, 0, 0, false, false},
  };
  for (const EqualityCase& c : cases) {
    const simdArray mine(c.size, 4), theirs(c.size, 4);
    mine.Zero();
    theirs.Zero();
    // Offset 40 lies inside both geometries: byte 8 of record 1 with 32-byte records, byte 8 of
    // record 2 with 16-byte ones. It starts a quadword, so 41 is the next more significant byte.
    mine.GetData()[40] = c.mine;
    theirs.GetData()[40] = c.theirs;
    mine.GetData()[41] = c.mineNext;
    theirs.GetData()[41] = c.theirsNext;
    DebugCapture debug;
    // The int conversion matters for the message, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(mine == theirs, c.equal) << c.size << ": " << int{c.mine} << " vs " << int{c.theirs};
    EXPECT_EQ(Occurrences(debug.Text(), "simdArray: failing >1 diff on rounding\n"),
              c.roundingMessage ? 1 : 0);
  }
}

// Arrays of the test's size, with differences at the ends of the blocks the comparison takes at
// once and at the last byte: every byte counts, and a tolerated difference before a failing one
// does not hide it.
TEST(SimdArray, EveryByteOfFullSizeArraysIsCompared) {
  struct Difference {
    // Counted in bytes from the start of the array, not within a record.
    std::uint32_t offset;
    std::uint8_t mine;
    std::uint8_t theirs;
  };
  struct Case {
    simdArray::RegisterSize size;
    std::vector<Difference> differences;
    bool equal;
    bool roundingMessage;
  };
  // 32 * 2048 - 1 = 65535, and 65535 - 5 = 65530 in the mixed row; the 16-byte array below ends at
  // 16 * 2048 - 1 = 32767.
  const std::uint32_t sseLast = simdArray::SSE_SIZE * 2048 - 1;
  const std::uint32_t mmxLast = simdArray::MMX_SIZE * 2048 - 1;
  // Offsets 4095 and 4096 lie on either side of a 4096-byte boundary. An empty difference list is
  // the control: identical random content must compare equal.
  const Case cases[] = {
      {simdArray::SSE_SIZE, {{4095, 0x10, 0x0F}, {4096, 0x0F, 0x10}}, true, false},
      {simdArray::SSE_SIZE, {{sseLast, 0x12, 0x10}}, false, true},
      {simdArray::SSE_SIZE, {{4096, 0x12, 0x10}}, false, true},
      {simdArray::SSE_SIZE, {{100, 0x90, 0x10}, {sseLast - 5, 0x10, 0x90}}, false, true},
      {simdArray::MMX_SIZE, {{4095, 0x10, 0x0F}}, false, false},
      {simdArray::MMX_SIZE, {{mmxLast, 0x01, 0x00}}, false, false},
      {simdArray::MMX_SIZE, {}, true, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    simdArray mine(c.size, 2048);
    const simdArray theirs(c.size, 2048);
    mine.Randomize();
    // Random content copied to both sides makes the listed differences the sole ones. A failed
    // copy would make the case meaningless, so it ends the test.
    ASSERT_TRUE(theirs.CopyData(mine));
    for (const Difference& d : c.differences) {
      // Both sides are overwritten after the copy: the random byte at this offset then has no
      // influence, and the copy can't erase the difference.
      mine.GetData()[d.offset] = d.mine;
      theirs.GetData()[d.offset] = d.theirs;
    }
    DebugCapture debug;
    EXPECT_EQ(mine == theirs, c.equal) << "case " << i;
    EXPECT_EQ(Occurrences(debug.Text(), "simdArray: failing >1 diff on rounding\n"),
              c.roundingMessage ? 1 : 0);
  }
}

// The rule is chosen per opcode: only forms whose model computes floating-point values may
// differ by rounding, whatever the record size.
TEST(SimdArray, TheRuleOfAnOpcodeDecidesNotTheRecordSize) {
  // CVTPD2DQ is exact although its operands are doubles, because its results are integers: 2
  // instead of 3 for 2.75 is a wrong answer, not rounding. MOVSD and XORPD just move or combine
  // bits, so they're exact too.
  const struct {
    opcode op;
    simdArray::ByteRule rule;
  } rules[] = {
      {OP_ADDPD, simdArray::ByteRule::rounding}, {OP_SQRTSS, simdArray::ByteRule::rounding},
      {OP_MAXPS, simdArray::ByteRule::rounding}, {OP_CVTPD2PS, simdArray::ByteRule::rounding},
      {OP_PAVGW, simdArray::ByteRule::exact},    {OP_PADDB_XMM, simdArray::ByteRule::exact},
      {OP_CVTPD2DQ, simdArray::ByteRule::exact}, {OP_PSRAW_XMM, simdArray::ByteRule::exact},
      {OP_MOVSD, simdArray::ByteRule::exact},    {OP_XORPD, simdArray::ByteRule::exact},
      {OP_PADDB, simdArray::ByteRule::exact}};
  for (const auto& r : rules) {
    EXPECT_EQ(simdMathControlCase::ComparisonFor(r.op), r.rule) << r.op;
  }
  // The same one-step difference, 0x10 against 0x0F, is run through both sizes. With 16-byte
  // records operator== refuses it, but Matches accepts it under the rounding rule, so the size has
  // no say here.
  for (const simdArray::RegisterSize size : {simdArray::SSE_SIZE, simdArray::MMX_SIZE}) {
    const simdArray mine(size, 4), theirs(size, 4);
    mine.Zero();
    theirs.Zero();
    mine.GetData()[20] = 0x10;
    theirs.GetData()[20] = 0x0F;
    EXPECT_FALSE(mine.Matches(theirs, simdArray::ByteRule::exact)) << size;
    EXPECT_TRUE(mine.Matches(theirs, simdArray::ByteRule::rounding)) << size;
  }
}

TEST(SimdArray, ArraysOfOtherGeometryOrWithoutBufferAreNeverEqual) {
  // Both filled arrays hold 128 bytes, 4 * 32 and 8 * 16, and are all zero. Neither length nor
  // content can explain their inequality, which leaves the record geometry.
  const simdArray sse(simdArray::SSE_SIZE, 4), mmx(simdArray::MMX_SIZE, 8),
      empty(simdArray::SSE_SIZE, 0);
  sse.Zero();
  mmx.Zero();
  EXPECT_FALSE(sse == mmx);
  // An array of no records isn't equal even to itself, so two arrays that hold no data can't pass
  // as a successful comparison.
  EXPECT_FALSE(empty == empty);
  // CopyData refuses the same pairings and reports it by returning false, so callers have to check
  // the result.
  EXPECT_FALSE(sse.CopyData(mmx));
  EXPECT_FALSE(empty.CopyData(empty));
}

// Words are printed from the low end, so 0x000400030002ABCD becomes "ABCD 0002 0003 0004 ". The
// trailing space and the line break after each quadword are part of the expected text.
TEST(SimdArray, DumpWordWritesFourWordsPerQuadword) {
  const simdArray array(simdArray::MMX_SIZE, 1);
  const std::uint64_t lanes[2] = {0x000400030002ABCDull, 0xFFFF000000000010ull};
  std::memcpy(array.GetData(), lanes, sizeof lanes);
  DebugCapture debug;
  array.DumpWord();
  EXPECT_EQ(debug.Text(), "ABCD 0002 0003 0004 \n0010 0000 0000 FFFF \n");
}

// A refusal is a return value of true plus a debug message, the reverse of what a reader may
// expect from a bool result.
TEST(SimdModel, RefusesMixedGeometryAndUnknownOpcodes) {
  const simdArray mmx(simdArray::MMX_SIZE, 4), sse(simdArray::SSE_SIZE, 4);
  mmx.Zero();
  sse.Zero();
  // A marker in the result array, to show that the geometry is checked before anything is written.
  sse.GetData()[0] = 0x5A;
  {
    // This capture has its own block, so it ends before the next one starts and each text holds a
    // single message.
    DebugCapture debug;
    EXPECT_TRUE(simdMathControlCase(mmx, mmx, sse).Calculate(OP_PADDB));
    EXPECT_EQ(debug.Text(), "ERROR: simdArray missmatch!\n");
    EXPECT_EQ(sse.GetData()[0], 0x5A) << "the result stays untouched";
  }
  DebugCapture debug;
  // 150 is a value the register routines of both families refuse as well. The geometry matches
  // here, so the opcode alone causes the refusal.
  EXPECT_TRUE(simdMathControlCase(mmx, mmx, mmx).Calculate(static_cast<opcode>(150)));
  EXPECT_EQ(debug.Text(), "ERROR: Unsupported opcode!\n");
}

// The number of records sets the number of lanes, and the form sets their width; lanes are packed
// without gaps. Four records give 4 * 8 = 32 bytes for an MMX form and 4 * 16 = 64 for an XMM
// form, even though the array holds 128.
TEST(SimdModel, WritesOnlyTheExtentOfItsForm) {
  const simdArray first(simdArray::SSE_SIZE, 4), second(simdArray::SSE_SIZE, 4),
      result(simdArray::SSE_SIZE, 4);
  first.Zero();
  second.Zero();
  // The operands are zero and so is their sum, so a written byte reads 0x00 and an untouched one
  // keeps 0xCC.
  std::memset(result.GetData(), 0xCC, result.SizeInBytes());
  ASSERT_FALSE(simdMathControlCase(first, second, result).Calculate(OP_PADDB));
  EXPECT_EQ(result.GetData()[31], 0x00) << "4 MMX lanes";
  EXPECT_EQ(result.GetData()[32], 0xCC);
  // The wider form has to run second. In the other order, byte 32 would already be zero when the
  // MMX form's extent is checked.
  ASSERT_FALSE(simdMathControlCase(first, second, result).Calculate(OP_PADDB_XMM));
  EXPECT_EQ(result.GetData()[63], 0x00) << "4 XMM lanes";
  EXPECT_EQ(result.GetData()[64], 0xCC);
}

}  // namespace
