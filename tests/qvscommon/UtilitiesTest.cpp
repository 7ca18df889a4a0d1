// Host utilities: number-aware ordering, case-blind comparison, elapsed-time text, BCD, random
// numbers within their bound and replayable clock seeds, debug output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "hostapi/Utilities.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so that the cases depend on its sign and not on its
// size: for -7 it gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Utilities, StrnumcmpOrdersDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Plain character order would put "PHYSICALCPU10" before "PHYSICALCPU2". "CPU01" and "CPU1" have
  // equal values but must still not compare as equal. The numbers of 20 and 21 digits do not fit
  // into 64 bits, so digit runs cannot be compared by converting them to an integer. Outside
  // digits the order is case-sensitive: "B" comes before "a".
  const Case cases[] = {
      {"PHYSICALCPU2", "PHYSICALCPU10", -1},
      {"PHYSICALCPU10", "PHYSICALCPU2", 1},
      {"PHYSICALCPU0", "PHYSICALCPU0", 0},
      {"PHYSICALCPU", "PHYSICALCPU0", -1},
      {"a9b", "a10a", -1},
      {"a10a", "a10b", -1},
      {"CPU01", "CPU1", -1},
      {"x99999999999999999999", "x100000000000000000000", -1},
      {"", "", 0},
      {"B", "a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Sign(strnumcmp(c.a, c.b)), c.sign) << c.a << " " << c.b;
}

// The last argument limits how many characters count: with 2, "abc" and "abd" are both just "ab"
// and compare as equal.
TEST(Utilities, CompareNocaseIgnoresCaseWithinTheLimit) {
  EXPECT_EQ(compare_nocase("getDiagVersion", "GETDIAGVERSION", 0x7ffffff5), 0);
  EXPECT_NE(compare_nocase("getDiagVersion", "getDiagVersionX", 0x7ffffff5), 0);
  EXPECT_LT(compare_nocase("abc", "abd", 10), 0);
  EXPECT_EQ(compare_nocase("abc", "abd", 2), 0);
  EXPECT_EQ(compare_nocase("", "", 5), 0);
}

// Seconds are rounded to the nearest whole one, so 3.2 gives 3 and 3.6 gives 4. Hours do not wrap
// at a day or at two digits: 363605 seconds are 101:00:05. Negative times and NaN (0.0 / 0.0) both
// give zero.
TEST(Utilities, ElapsedTimeIsHoursMinutesSeconds) {
  const std::pair<double, const char*> cases[] = {{0, "00:00:00"},
                                                  {3.2, "00:00:03"},
                                                  {3.6, "00:00:04"},
                                                  {61, "00:01:01"},
                                                  {3600 * 101 + 5, "101:00:05"},
                                                  {-4, "00:00:00"},
                                                  {0.0 / 0.0, "00:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(GetElapsedTimeString(seconds), text);
}

TEST(Utilities, StringHelpers) {
  EXPECT_EQ(strprintf("%s-%d-%05.1f", "x", 42, 3.14159), "x-42-003.1");
  // The long text checks that the result grows with its content instead of being cut at a fixed
  // buffer size.
  const std::string longText(5000, 'z');
  EXPECT_EQ(strprintf("%s!", longText.c_str()), longText + "!");
  // The caller owns the copy and must free it with delete[], hence the array form of unique_ptr.
  std::unique_ptr<char[]> copy(stringdup("reply"));
  EXPECT_STREQ(copy.get(), "reply");
  // Each hex digit is one decimal digit: 0x59 is 5 * 10 + 9 = 59.
  EXPECT_EQ(BCDToBinary(0x59), 59);
  EXPECT_EQ(BCDToBinary(0x00), 0);
  EXPECT_EQ(BCDToBinary(0x23), 23);
}

TEST(Utilities, TicksAreMonotonicNanoseconds) {
  EXPECT_EQ(TickTimer::ms_ticksPerSecond, 1000000000ull);
  const std::uint64_t before = TickTimer::GetCurrentTimeInTicks();
  SleepMS(20);
  const std::uint64_t elapsed = TickTimer::GetCurrentTimeInTicks() - before;
  // Only the lower limit is checked, since a busy machine may sleep far longer than the 20 ms,
  // which are 20,000,000 ticks.
  EXPECT_GE(elapsed, 20000000ull);
}

TEST(RandomNumber, NeverAboveTheBoundAndReachesIt) {
  cRandomNumber random(0);
  // The bound itself is a possible result, so 0 can only give 0. The seed is fixed, so whether
  // 4000 draws reach the bound does not vary from run to run.
  for (unsigned bound : {0u, 1u, 15u, 255u}) {
    bool sawBound = false;
    for (int i = 0; i < 4000; ++i) {
      const unsigned drawn = random.GetRandomNumber(bound);
      ASSERT_LE(drawn, bound);
      sawBound |= drawn == bound;
    }
    EXPECT_TRUE(sawBound) << bound;
  }
  // Every 32-bit value is allowed here, so there is nothing to compare; the call must merely
  // return. A range computed as bound + 1 would wrap to 0.
  random.GetRandomNumber(0xFFFFFFFFu);
}

TEST(RandomNumber, SameSeedSameSequence) {
  cRandomNumber a(0);
  cRandomNumber b(7);
  // Setting the seed must drop the state left by seed 7 completely, as if the generator had been
  // built with 0.
  b.SetSeed(0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.GetRandomNumber(255), b.GetRandomNumber(255));
}

// Recorded operand sequences replay only while the generator draws exactly these numbers: the
// values come from the generator as it was when the seed replay was introduced. 0x80000001 makes
// almost every other draw a rejected one.
TEST(RandomNumber, DrawsTheRecordedSequence) {
  const unsigned bounds[] = {255,         15, 1000, 0x80000000u, 0x80000001u, 0xFFFFFFFEu,
                             0xFFFFFFFFu, 0,  2};
  cRandomNumber random(12345);
  unsigned long long fold = 0;
  for (int round = 0; round < 200; ++round) {
    // Folds all 1800 draws into one number that depends on their order. Overflow wraps modulo
    // 2^64, which is well defined for unsigned values. As the multiplier is odd, changing any
    // single draw changes the result.
    for (unsigned bound : bounds) fold = fold * 1000003u + random.GetRandomNumber(bound);
  }
  EXPECT_EQ(fold, 10302305710505970938ull);
  cRandomNumber rejecting(0);
  const unsigned expected[] = {1853398634, 113532184, 456755562, 1405853452};
  for (unsigned value : expected) EXPECT_EQ(rejecting.GetRandomNumber(0x80000001u), value);
}

TEST(RandomNumber, FillBytesDrawsWhatOneCallPerByteDraws) {
  cRandomNumber bulk(99);
  cRandomNumber single(99);
  std::uint8_t bytes[1003];  // not a multiple of the four drawn at once
  // 1003 is 4 * 250 + 3, so the last three bytes test the incomplete group at the end.
  bulk.FillBytes(bytes, sizeof bytes);
  const std::uint8_t first[] = {54, 24, 52, 156, 163, 245, 36, 188, 198, 98, 254, 6};
  for (std::size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(bytes[i], first[i]) << i;
  for (std::size_t i = 0; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], single.GetRandomNumber(255));
  // Equal bytes alone would not show a bulk fill that used up extra draws; the next number from
  // each generator does.
  EXPECT_EQ(bulk.GetRandomNumber(0xFFFFFFFFu), single.GetRandomNumber(0xFFFFFFFFu))
      << "both generators stand at the same draw afterwards";
}

// Runs the probe in a child process and returns what it printed. The shell applies the assignments
// in front of the command to that process only, so the tests' own environment stays unchanged. If
// the pipe cannot be opened, the result is empty.
std::string RunProbe(const std::string& environment) {
  const std::string command = environment + " " + QVS_BIN_DIR + "/qvs_seed_probe";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

TEST(RandomNumber, QvsSeedReplaysClockSeedsAndTheSeedIsLogged) {
  const std::string log = testing::TempDir() + "qvs_seed.log";
  // A log left by an earlier run could otherwise satisfy the search at the end.
  std::remove(log.c_str());
  const std::string first = RunProbe("QVS_SEED=1234 QVS_DEBUG_FILE=" + log);
  const std::string second = RunProbe("QVS_SEED=1234");
  const std::string other = RunProbe("QVS_SEED=99");
  // Without this check, two probes that failed to start would count as equal replays.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  std::istringstream lines(first);
  std::string generator0, generator1;
  std::getline(lines, generator0);
  std::getline(lines, generator1);
  EXPECT_NE(generator0, generator1) << "two generators must not share a seed";

  std::ifstream debug(log);
  std::stringstream text;
  text << debug.rdbuf();
  EXPECT_NE(text.str().find("QVS_SEED=1234 replays"), std::string::npos) << text.str();
}

TEST(Debug, OffUntilEnabled) {
  testing::internal::CaptureStderr();
  dbgprintf("hidden %d\n", 1);
  EnableDebugOutput(true);
  dbgprintf("shown %s\n", std::string(3000, 'x').c_str());
  // The switch is global to the process, so it is turned off again for the tests that follow.
  EnableDebugOutput(false);
  const std::string captured = testing::internal::GetCapturedStderr();
  EXPECT_EQ(captured, "shown " + std::string(3000, 'x') + "\n");
}

}  // namespace
