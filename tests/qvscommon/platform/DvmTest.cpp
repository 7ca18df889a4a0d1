// Checks the dvm* functions' own guarantees, whatever the platform does: a platform that throws
// from every call still gets each function's documented failure answer and nothing escapes; and
// getFacade prefers the host's data repository provider to the platform's sensors.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformTestSupport.h"
#include "hostapi/DataRepository.h"
#include "hostapi/dvm.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace qvs::test {
namespace {

// Counts the calls that have reached their wait. The worker thread raises it and the test thread
// polls it, hence the atomic.
std::atomic<int> g_blockedCalls{0};

// Every call either throws or waits in a cancellation point (as a back end waits in open() or
// read()); none returns.
class MisbehavingPlatform : public Platform {
 public:
  // kThrow tests the failure answers, kBlock tests cancellation.
  enum class Act { kThrow, kBlock };
  explicit MisbehavingPlatform(Act act) : act_(act) {}

  bool ReadMsr(std::uint32_t, std::uint32_t&, std::uint32_t&, std::uint32_t) override {
    Misbehave();
  }
  bool WriteMsr(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    Misbehave();
  }
  std::uint32_t PciConfigDword(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
    Misbehave();
  }
  std::uint8_t PortIn(std::uint16_t) override { Misbehave(); }
  bool CmosTime(dvmCMOS::CMOSTime&) override { Misbehave(); }
  std::string SmbiosXml() override { Misbehave(); }
  std::uint32_t CpuAvailMask() override { Misbehave(); }
  std::uint32_t TaskAffinity() override { Misbehave(); }
  bool SetTaskAffinity(std::uint32_t) override { Misbehave(); }
  int CurrentCpu() override { Misbehave(); }
  bool AffinityAvailable() override { Misbehave(); }
  std::vector<dvmProcessorPackage> ProcessorPackages() override { Misbehave(); }
  bool HyperthreadingEnabled() override { Misbehave(); }
  bool HealthAvailable() override { Misbehave(); }
  bool Factory() override { Misbehave(); }
  bool DiagsCD() override { Misbehave(); }
  DataRepository& Sensors() override { Misbehave(); }
  std::string Describe() const override { return "misbehaving"; }

 private:
  // Because this never returns, the overrides above need no return value.
  [[noreturn]] void Misbehave() const {
    if (act_ == Act::kThrow) throw std::runtime_error("broken back end");
    // The count goes up before the wait. A cancellation that arrives between the two stays pending
    // and takes effect in pause(). The loop is needed because pause() returns after a handled
    // signal.
    ++g_blockedCalls;
    for (;;) pause();
  }
  Act act_;
};

TEST(Dvm, EveryFunctionAnswersFailureWhenThePlatformThrows) {
  ScopedPlatform installed(std::make_unique<MisbehavingPlatform>(MisbehavingPlatform::Act::kThrow));
  std::uint32_t low = 0, high = 0;
  dvmCMOS::CMOSTime time{};
  EXPECT_FALSE(dvmReadMsrByProcessor(0x10, &low, &high, 0));
  EXPECT_FALSE(dvmWriteMsrByProcessor(0x10, 0, 0, 0));
  // The failed reads of PCI and port give all bits set, which is also what a read from absent
  // hardware usually gives.
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(dvmIoportinb(0x61), 0xFF);
  EXPECT_FALSE(GetCmosTime(time));
  EXPECT_EQ(dvmGetSmbiosInfo(), "<smbios/>");
  EXPECT_EQ(dvmGetCpuAvailMask(), 0u);
  EXPECT_EQ(dvmGetTaskAffinity(), 0u);
  EXPECT_FALSE(dvmSetTaskAffinity(1));
  EXPECT_EQ(dvmGetCurrentCPU(), -1);
  EXPECT_FALSE(dvmCheckAffinityAvailability());
  EXPECT_TRUE(dvmGetProcessorPackages().empty());
  EXPECT_FALSE(dvmIsHyperthreadingEnabled());
  EXPECT_FALSE(dvmIsHealthAvailable());
  EXPECT_FALSE(dvmIsFactory());
  EXPECT_FALSE(dvmIsDiagsCD());
  // Even when the platform cannot supply its sensors, the caller gets a usable repository with no
  // sensors in it, not null.
  DataRepository* facade = getFacade();
  ASSERT_NE(facade, nullptr);
  EXPECT_EQ(facade->GetTemperatureSensorCount(), 0u);
}

// Start routine for pthread_create; the argument points to a std::function that must live until
// the thread is joined. A call that returns normally gives nullptr, which the test can tell from
// PTHREAD_CANCELED.
void* RunCall(void* call) {
  (*static_cast<std::function<void()>*>(call))();
  return nullptr;
}

// In glibc a cancellation unwinds the stack much like an exception, and a catch (...) that does
// not rethrow it ends the whole process. The dvm functions must therefore turn failures into
// answers and still let a cancellation pass.
TEST(Dvm, AThreadCancelledInsideAHostCallEndsCancelled) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread on i386";
#endif
  ScopedPlatform installed(std::make_unique<MisbehavingPlatform>(MisbehavingPlatform::Act::kBlock));
  std::uint32_t low = 0, high = 0;
  dvmCMOS::CMOSTime time{};
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"MSR read", [&] { dvmReadMsrByProcessor(0x179, &low, &high, 0); }},
      {"MSR write", [] { dvmWriteMsrByProcessor(0x17A, 0, 0, 0); }},
      {"PCI read", [] { dvmGetPciConfigDWORD(0, 0x18, 3, 0x28); }},
      {"port read", [] { dvmIoportinb(0x61); }},
      {"CMOS read", [&] { GetCmosTime(time); }},
      {"SMBIOS", [] { dvmGetSmbiosInfo(); }},
      {"affinity", [] { dvmSetTaskAffinity(1); }},
      {"flags", [] { dvmIsHyperthreadingEnabled(); }},
      {"sensors", [] { getFacade(); }},
  };
  for (const auto& [what, call] : calls) {
    // Read before the thread starts, so that the loop below can see the count rise. Only then is
    // the call known to be inside the platform, and the cancellation hits it there.
    const int blockedBefore = g_blockedCalls;
    // A copy is needed because the list is const, while RunCall receives a pointer to a function
    // it may change.
    auto body = call;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, RunCall, &body), 0);
    while (g_blockedCalls == blockedBefore) std::this_thread::yield();
    pthread_cancel(thread);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED) << what;
  }
}

// Its count of 1 differs both from the platform's 2 in the test below and from the 0 of the
// failure answer.
class OneSensorRepository : public DataRepository {
 public:
  unsigned int GetTemperatureSensorCount() override { return 1; }
  TemperatureSensor* GetTemperatureSensor(unsigned int) override { return nullptr; }
  bool ReadTemperature(unsigned int, std::uint8_t&, std::uint8_t&) override { return false; }
};

// Lives as long as the program, so the pointer the provider hands out stays valid.
OneSensorRepository g_hostRepository;
DataRepository* HostRepository() { return &g_hostRepository; }
DataRepository* NoRepository() { return nullptr; }

// Goes through three states: without a provider the platform answers, a provider's repository
// takes precedence, and a provider that returns null leads back to the platform. Sensors marked as
// missing still count, hence 2.
TEST(Dvm, TheHostsRepositoryProviderComesFirst) {
  TemporaryTree tree;
  ScopedPlatform installed(LoadScriptedPlatform(tree.Write(
      "platform.xml", "<platform><sensor missing='true'/><sensor missing='true'/></platform>")));
  EXPECT_EQ(getFacade()->GetTemperatureSensorCount(), 2u) << "no provider: the platform's";
  setDataRepositoryProvider(&HostRepository);
  EXPECT_EQ(getFacade(), &g_hostRepository);
  setDataRepositoryProvider(&NoRepository);
  EXPECT_EQ(getFacade()->GetTemperatureSensorCount(), 2u) << "a provider without one";
  // The provider is a global setting and would otherwise stay in force for later tests.
  setDataRepositoryProvider(nullptr);
}

}  // namespace
}  // namespace qvs::test
