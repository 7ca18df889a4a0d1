// The real-time-clock and refresh-timer tests on scripted CMOS readings and port patterns (the
// midnight wrap, a stopped, backward, jumping or failing clock, the edges of the refresh band, a
// bit that never or always toggles, refused pinning), the processor a command's "cpu" attribute
// names, and the tests that are declared but not implemented.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cpu/PackageTopology.h"
#include "processor_tests/CacheSizeTest.h"
#include "processor_tests/RealTimeClockTest.h"
#include "processor_tests/RefreshTimerTest.h"
#include "processor_tests/RunSupport.h"
#include "processor_tests/TicTimerTest.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"
#include "support/PlatformScope.h"

namespace {

const char* const kUnpinnable = "<affinity mask='0x2'/>";
const char* const kPinFailure = "Unable to select/run processor";

struct Case {
  const char* what;
  std::string platformChildren;
  const char* errorKey;  // "" for a pass
};

template <typename T>
void Expect(const Case& c) {
  SCOPED_TRACE(c.what);
  const PlatformScope platform =
      PlatformScope::FromText("<platform>" + c.platformChildren + "</platform>");
  ProcessorFixture fixture;
  T test(&fixture.device);
  const Outcome outcome = RunThroughFramework(test);
  EXPECT_EQ(outcome.state, *c.errorKey ? "failed" : "passed");
  EXPECT_EQ(outcome.errorKey, c.errorKey);
  EXPECT_EQ(outcome.output,
            c.errorKey == std::string(kPinFailure) ? "Unable to select/run processor\n" : "");
}

std::string Cmos(const std::string& first, const std::string& second) {
  return "<cmos>" + first + second + "</cmos>";
}

std::string At(const char* time) { return std::string("<time at='") + time + "'/>"; }

// Each case sleeps the test's 1.5 s: the clock must advance by that, within its one-second step.
TEST(RealTimeClockTest, PassesOnlyWhenTheClockAdvancesByTheTimeThatPassed) {
  const char* const stopped = "Unable to update CMOS time";
  const Case cases[] = {
      {"across midnight", Cmos(At("2024-02-29T23:59:59"), At("2024-03-01T00:00:01")), ""},
      {"one second on", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T10:00:06")), ""},
      {"two seconds on", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T10:00:07")), ""},
      {"a stopped clock", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T10:00:05")), stopped},
      {"a clock that went back an hour", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T09:00:00")),
       stopped},
      {"a jump of 7.5 hours", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T17:30:05")), stopped},
      {"four seconds on in 1.5 s", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T10:00:09")),
       stopped},
      {"a jump across midnight", Cmos(At("2024-01-01T23:59:00"), At("2024-01-02T00:01:00")),
       stopped},
      {"the first read fails", Cmos("<fail/>", At("2024-01-01T10:00:07")), stopped},
      {"the second read fails", Cmos(At("2024-01-01T10:00:05"), "<fail/>"), stopped},
      {"pinning refused", Cmos(At("2024-01-01T10:00:05"), At("2024-01-01T10:00:07")) + kUnpinnable,
       kPinFailure},
  };
  for (const Case& c : cases) Expect<RealTimeClockTest>(c);
}

// A port whose first `setReads` reads have the refresh-detect bit set and all later ones not.
std::string RefreshPort(int setReads) {
  std::string values;
  for (int i = 0; i < setReads; ++i) values += "0x10 ";
  return "<port address='0x61' values='" + values + "0xEF' then='last'/>";
}

TEST(RefreshTimerTest, CountsTheSetBitOver16000Reads) {
  const char* const outOfRange = "Refresh count out of range";
  const Case cases[] = {
      {"3843 set: lowest accepted", RefreshPort(3843), ""},
      {"12499 set: highest accepted", RefreshPort(12499), ""},
      {"3842 set", RefreshPort(3842), outOfRange},
      {"12500 set", RefreshPort(12500), outOfRange},
      {"toggling every read", "<port address='0x61' values='0x00 0x10'/>", ""},
      {"always set", "<port address='0x61' values='0x10'/>", outOfRange},
      {"other bits only", "<port address='0x61' values='0xEF'/>", outOfRange},
      {"an unreadable port reads all ones", "", outOfRange},
      {"pinning refused", std::string("<port address='0x61' values='0x00 0x10'/>") + kUnpinnable,
       kPinFailure},
  };
  for (const Case& c : cases) Expect<RefreshTimerTest>(c);
}

// PHYSICALCPU1 of two four-processor packages, processor 4 outside the affinity mask: a pinned
// test runs on the processor the "cpu" attribute names when it is one of the package and
// schedulable, and otherwise fails to pin; without the attribute, on the package's first
// schedulable processor.
TEST(PinnedTests, RunOnTheLogicalProcessorTheCommandNames) {
  struct CpuCase {
    const char* attributes;
    const char* affinity;
    std::uint32_t pinnedMask;  // 0: the run fails to pin
  };
  const CpuCase cases[] = {
      {"", "<affinity mask='0xEF'/>", 0x20},
      {"cpu='6'", "<affinity mask='0xEF'/>", 0x40},
      {"cpu='5'", "<affinity mask='0xEF'/>", 0x20},
      {"cpu='2'", "<affinity mask='0xEF'/>", 0},   // a core of package 0
      {"cpu='4'", "<affinity mask='0xEF'/>", 0},   // outside the affinity mask
      {"cpu='40'", "<affinity mask='0xEF'/>", 0},  // no such processor
      {"cpu='x5'", "<affinity mask='0xEF'/>", 0},
      {"cpu='6'", "<affinity mask='0xEF' available='false'/>", 0},  // never unpinned
  };
  for (const CpuCase& c : cases) {
    const std::string what = std::string(c.attributes) + " " + c.affinity;
    const PlatformScope platform = PlatformScope::FromText(
        std::string("<platform><package id='0' processors='0-3'/><package id='1' "
                    "processors='4-7'/><port address='0x61' values='0x00 0x10'/>") +
        c.affinity + "</platform>");
    ComponentScope scope;
    CPUDeviceLx32 device("PHYSICALCPU0");
    device.processorNumber = 1;
    LinearProcNumber[1] = PinnedProcessorOfPackage(1);
    RefreshTimerTest refresh(&device);
    const Outcome outcome = RunThroughFramework(refresh, c.attributes);
    EXPECT_EQ(outcome.state, c.pinnedMask ? "passed" : "failed") << what;
    EXPECT_EQ(outcome.errorKey, c.pinnedMask ? "" : kPinFailure) << what;
    const auto requests =
        dynamic_cast<qvs::ScriptedPlatform&>(qvs::CurrentPlatform()).AffinityRequests();
    if (c.pinnedMask) {
      ASSERT_FALSE(requests.empty()) << what;
      EXPECT_EQ(requests.front().mask, c.pinnedMask) << what;
    } else {
      // Only the framework's restore of the whole mask after the try.
      for (const qvs::AffinityRequest& request : requests) {
        EXPECT_EQ(request.mask, 0xEFu) << what;
      }
    }
  }
}

TEST(RefreshTimerTest, IsFieldAndDestructiveOnly) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  ProcessorFixture fixture;
  const RefreshTimerTest test(&fixture.device);
  EXPECT_TRUE(test.fieldtest && test.destructive);
  EXPECT_FALSE(test.quick || test.complete || test.singleThread || test.interactive);
  EXPECT_EQ(test.caption, "Refresh Timer Test");
}

template <typename T>
void ExpectNotImplemented() {
  ProcessorFixture fixture;
  T test(&fixture.device);
  const Outcome outcome = RunThroughFramework(test);
  EXPECT_EQ(outcome.state, "failed");
  const XmlObject warning(outcome.output);
  EXPECT_EQ(warning.name, "warning");
  EXPECT_EQ(warning.GetAttributeValue("key", ""), "Not Implemented");
  EXPECT_EQ(outcome.output.back(), '\n');
}

TEST(NotImplementedTests, FailWithTheWarningInTheirOutput) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  ExpectNotImplemented<TicTimerTest>();
  ExpectNotImplemented<CacheSizeTest>();
}

}  // namespace
