// The machine-check test on scripted machine-check registers: which banks are initialised and
// examined, the first bank with a valid error failing the run with its bank and status and being
// cleared, a logged error failing the whole run whatever its later tries see, and every register
// the host cannot reach ending in "Unable to access driver".
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "cpu/PackageTopology.h"
#include "processor_tests/McaTest.h"
#include "processor_tests/RunSupport.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Runs McaTest on scripted registers and checks both the reported result and, in most cases, the
// exact list of register writes it left behind. A platform is put in place first, RunAsCommanded
// drives the test, and the writes are read back while that platform is still installed. The
// fixture's single test object serves several runs in a row, so an error logged in one run must
// not show up in the next. Addresses follow the machine-check layout of four registers per bank:
// control at 0x400 + 4 * bank, status at 0x401 + 4 * bank.
struct Write {
  std::uint32_t msr;
  std::uint32_t low;
  std::uint32_t high;
  bool operator==(const Write& other) const {
    return msr == other.msr && low == other.low && high == other.high;
  }
};

// GoogleTest prints the elements of a mismatched list through this operator; hex makes them
// comparable with the literals in the cases.
std::ostream& operator<<(std::ostream& out, const Write& write) {
  return out << std::hex << "{0x" << write.msr << ", 0x" << write.low << ", 0x" << write.high
             << "}";
}

// Must be called while a scripted platform is installed: on any other back end the reference cast
// throws std::bad_cast. The processor of each write is dropped here, so a test that cares about it
// has to read the platform's own list.
std::vector<Write> MsrWrites() {
  std::vector<Write> writes;
  auto& platform = dynamic_cast<qvs::ScriptedPlatform&>(qvs::CurrentPlatform());
  for (const qvs::MsrWrite& write : platform.MsrWrites()) {
    writes.push_back({write.msr, write.low, write.high});
  }
  return writes;
}

// MCG_CAP with `banks` banks, every other register 0 unless further MSR elements say otherwise.
PlatformScope McaPlatform(int banks, const std::string& msrs = "") {
  return PlatformScope::FromText("<platform><msr low='0'/><msr address='0x179' low='" +
                                 std::to_string(banks) + "'/>" + msrs + "</platform>");
}

// Control registers of banks 1 to 5 with every bit set, e.g. 0x400 + 4 * 3 = 0x40C for bank 3.
// Bank 0 has no constant because no case expects a write to 0x400, although its status is
// examined.
const Write kEnable1{0x404, 0xFFFFFFFF, 0xFFFFFFFF};
const Write kEnable2{0x408, 0xFFFFFFFF, 0xFFFFFFFF};
const Write kEnable3{0x40C, 0xFFFFFFFF, 0xFFFFFFFF};
const Write kEnable4{0x410, 0xFFFFFFFF, 0xFFFFFFFF};
const Write kEnable5{0x414, 0xFFFFFFFF, 0xFFFFFFFF};

class McaTestFixture : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can take the feature
    // for granted.
    if (!cpuUtilHasFeatureMCA()) GTEST_SKIP() << "this processor has no machine-check architecture";
    // The table is global and outlives a fixture, so the entry for package 0 is set again before
    // each test.
    LinearProcNumber[0] = 0;
  }

  ComponentScope scope;
  // Declared before the test, which is given its address: members are destroyed in reverse order,
  // so the device outlives its user.
  CPUDeviceLx32 device{"PHYSICALCPU0"};
  McaTest test{&device};
};

TEST_F(McaTestFixture, BanksAreInitialisedAndExaminedAsMcgCapCounts) {
  struct Case {
    const char* what;
    int banks;
    std::string msrs;
    // Empty leaves the default of two tries. That is why the case with the failing status read
    // lists the five control writes twice, while retries='0' yields a single round.
    std::string attributes;
    std::string state;
    std::string key;
    // The status is printed as high word then low word in 16 hex digits: high 0x90000000 and low
    // 0x11 give 9000000000000011.
    std::string detail;
    // In the order made, counting attempts that were scripted to fail: with 0x408 unwritable the
    // list still ends in kEnable2, and nothing after it is tried.
    std::vector<Write> writes;
  };
  // A status is an error when the top bit of its high word is set, even if all other bits are 0.
  // Some cases make the register just past the last bank unreadable, so a scan that went one bank
  // too far would end in the driver error instead of the expected result.
  const Case cases[] = {
      {"six banks, clean; bank 6 is never read",
       6,
       "<msr address='0x419' failRead='true'/>",
       "",
       "passed",
       "",
       "",
       {kEnable1, kEnable2, kEnable3, kEnable4, kEnable5}},
      {"six banks, the last one examined",
       6,
       "<msr address='0x415' low='1' high='0x80000000'/>",
       "retries='0'",
       "failed",
       "Mca failure",
       " bank: 5 error status: 8000000000000001\n",
       {kEnable1, kEnable2, kEnable3, kEnable4, kEnable5, {0x415, 0, 0}}},
      {"one bank: nothing initialised, bank 0 examined",
       1,
       "<msr address='0x401' low='0' high='0x80000000'/><msr address='0x405' failRead='true'/>",
       "retries='0'",
       "failed",
       "Mca failure",
       " bank: 0 error status: 8000000000000000\n",
       {{0x401, 0, 0}}},
      {"zero banks: no bank touched",
       0,
       "<msr address='0x401' failRead='true' failWrite='true'/>",
       "",
       "passed",
       "",
       "",
       {}},
      {"errors in banks 1 and 3: only bank 1 cleared and reported",
       4,
       "<msr address='0x405' low='0x11' high='0x90000000'/>"
       "<msr address='0x40D' low='0x33' high='0x80000000'/>",
       "retries='0'",
       "failed",
       "Mca failure",
       " bank: 1 error status: 9000000000000011\n",
       {kEnable1, kEnable2, kEnable3, {0x405, 0, 0}}},
      {"a status read fails during the scan",
       6,
       "<msr address='0x40D' failRead='true'/>",
       "",
       "failed",
       "Unable to access driver",
       "",
       {kEnable1, kEnable2, kEnable3, kEnable4, kEnable5, kEnable1, kEnable2, kEnable3, kEnable4,
        kEnable5}},
      {"a bank with an error cannot be cleared",
       3,
       "<msr address='0x409' high='0x80000000' failWrite='true'/>",
       "retries='0'",
       "failed",
       "Mca failure",
       " bank: 2 error status: 8000000000000000\n",
       {kEnable1, kEnable2, {0x409, 0, 0}}},
      {"MCG_CAP cannot be read",
       6,
       "<msr address='0x179' failRead='true'/>",
       "retries='0'",
       "failed",
       "Unable to access driver",
       "",
       {}},
      {"a control register cannot be written",
       6,
       "<msr address='0x408' failWrite='true'/>",
       "retries='0'",
       "failed",
       "Unable to access driver",
       "",
       {kEnable1, kEnable2}},
  };
  for (const Case& c : cases) {
    // A new platform for each case starts with an empty write list and unchanged registers; it has
    // to live until MsrWrites() has been compared.
    const PlatformScope platform = McaPlatform(c.banks, c.msrs);
    const Outcome run = RunAsCommanded(test, c.attributes);
    EXPECT_EQ(run.state, c.state) << c.what;
    EXPECT_EQ(run.errorKey, c.key) << c.what;
    EXPECT_EQ(run.errorDetail, c.detail) << c.what;
    EXPECT_EQ(MsrWrites(), c.writes) << c.what;
  }
}

TEST_F(McaTestFixture, AnErrorFoundInTheFirstTryFailsTheRunAndTheNextRunPasses) {
  const PlatformScope platform =
      McaPlatform(6, "<msr processor='0' address='0x409' low='0x135' high='0x80000000'/>");
  // The scripted register keeps what is written to it: try 1 finds bank 2 and writes 0 to 0x409,
  // so try 2 reads a clean bank.
  const Outcome first = RunAsCommanded(test);  // two tries by default
  EXPECT_EQ(first.state, "failed");
  EXPECT_EQ(first.errorKey, "Mca failure");
  EXPECT_EQ(first.errorDetail, " bank: 2 error status: 8000000000000135\n");
  EXPECT_NE(first.output.find("Tries that saw a machine-check error: 1 of 2"), std::string::npos)
      << first.output;
  EXPECT_EQ(test.currentTry, 2);
  const std::vector<Write> writes = MsrWrites();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), Write{0x409, 0, 0}), 1)
      << "the second try finds the bank clean";

  // Same object and same platform: a pass shows that the failure remembered across tries is
  // dropped when a new run begins.
  const Outcome second = RunAsCommanded(test);
  EXPECT_EQ(second.state, "passed");
  EXPECT_EQ(second.errorKey, "");
}

TEST_F(McaTestFixture, EveryTryThatFindsAnErrorIsListedAndTheFirstErrorIsReported) {
  const PlatformScope platform = McaPlatform(6,
                                             "<msr address='0x405' low='0x11' high='0x80000000'/>"
                                             "<msr address='0x40D' low='0x33' high='0x80000000'/>");
  // Two retries make three tries. Try 1 stops at bank 1 and clears it, try 2 gets as far as bank 3
  // and clears that, and try 3 finds nothing, hence 2 of 3.
  const Outcome run = RunAsCommanded(test, "retries='2'");
  EXPECT_EQ(run.errorDetail, " bank: 1 error status: 8000000000000011\n");
  EXPECT_NE(run.output.find("try 1: bank 1, status 8000000000000011"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("try 2: bank 3, status 8000000000000033"), std::string::npos);
  EXPECT_NE(run.output.find("error: 2 of 3"), std::string::npos);
}

// Bank registers that become unreachable after the first try.
class LosesAccessAfterFirstTry : public McaTest {
 public:
  using McaTest::McaTest;
  // Tries count from 1, so the first one works normally and logs its error; the second fails with
  // the same key as a real access failure.
  std::uint16_t McaBankCount() override {
    if (currentTry > 1) throw QvsError("Unable to access driver", "", "");
    return McaTest::McaBankCount();
  }
};

TEST_F(McaTestFixture, ALoggedErrorOutweighsALaterAccessFailure) {
  const PlatformScope platform = McaPlatform(6, "<msr address='0x409' high='0x80000000'/>");
  LosesAccessAfterFirstTry losing(&device);
  const Outcome run = RunAsCommanded(losing);
  EXPECT_EQ(run.errorKey, "Mca failure");
  EXPECT_EQ(run.errorDetail, " bank: 2 error status: 8000000000000000\n");
}

TEST_F(McaTestFixture, WithoutAnMsrDeviceTheDriverCannotBeReached) {
  const BareLinuxPlatform platform;
  const Outcome run = RunAsCommanded(test);
  EXPECT_EQ(run.state, "failed");
  EXPECT_EQ(run.errorKey, "Unable to access driver");
}

// Two packages of four processors: PHYSICALCPU1's banks are those of processor 4, the first of
// package 1, not of processor 1, a core of package 0.
TEST_F(McaTestFixture, ReadsTheBanksOfAProcessorOfItsPackage) {
  // Only processor 4 has the error. Reading any other processor would find zeros in all three
  // banks and pass.
  const PlatformScope platform = PlatformScope::FromText(
      "<platform><affinity mask='0xFF'/><package id='0' processors='0-3'/>"
      "<package id='1' processors='4-7'/><msr low='0'/><msr address='0x179' low='3'/>"
      "<msr processor='4' address='0x409' high='0x80000000'/></platform>");
  device.processorNumber = 1;
  scope.component.devices.insert(&device);
  FillLinearProcNumber(scope.component.devices);
  // The device is a fixture member and is needed in the component only while the table is filled
  // from it.
  scope.component.devices.clear();
  Outcome run = RunAsCommanded(test, "retries='0'");
  EXPECT_EQ(run.errorKey, "Mca failure");
  EXPECT_EQ(run.errorDetail, " bank: 2 error status: 8000000000000000\n");
  auto& scripted = dynamic_cast<qvs::ScriptedPlatform&>(qvs::CurrentPlatform());
  // The control writes and the clearing write must go to the same processor as the reads.
  for (const qvs::MsrWrite& write : scripted.MsrWrites()) EXPECT_EQ(write.processor, 4u);

  device.processorNumber = 2;  // a package the system does not list
  // An entry of -1 stands for a package without a known processor; the run has to report it as a
  // driver error.
  LinearProcNumber[2] = -1;
  run = RunAsCommanded(test, "retries='0'");
  EXPECT_EQ(run.errorKey, "Unable to access driver");
}

// Not part of the fixture, whose SetUp would skip it on just the processors it is meant for.
TEST(McaTestWithoutMca, ProcessorWithoutMachineCheckArchitectureIsNotSupported) {
  if (cpuUtilHasFeatureMCA()) GTEST_SKIP() << "this processor has a machine-check architecture";
  ComponentScope scope;
  CPUDeviceLx32 device{"PHYSICALCPU0"};
  McaTest test(&device);
  // Six banks are on offer, so an empty write list shows that the run stopped before touching
  // them.
  const PlatformScope platform = McaPlatform(6);
  const Outcome run = RunAsCommanded(test);
  EXPECT_EQ(run.errorKey, "Mca not supported");
  EXPECT_TRUE(MsrWrites().empty());
}

}  // namespace
