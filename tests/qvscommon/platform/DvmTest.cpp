// Checks the dvm* functions' own guarantees, whatever the platform does: a platform that throws
// from every call still gets each function's documented failure answer and nothing escapes; and
// getFacade prefers the host's data repository provider to the platform's sensors.
#include <gtest/gtest.h>

#include <stdexcept>

#include "PlatformTestSupport.h"
#include "hostapi/dvm.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace qvs::test {
namespace {

class ThrowingPlatform : public Platform {
 public:
  bool ReadMsr(std::uint32_t, std::uint32_t&, std::uint32_t&, std::uint32_t) override { Throw(); }
  bool WriteMsr(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { Throw(); }
  std::uint32_t PciConfigDword(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
    Throw();
  }
  std::uint8_t PortIn(std::uint16_t) override { Throw(); }
  bool CmosTime(dvmCMOS::CMOSTime&) override { Throw(); }
  std::string SmbiosXml() override { Throw(); }
  std::uint32_t CpuAvailMask() override { Throw(); }
  std::uint32_t TaskAffinity() override { Throw(); }
  bool SetTaskAffinity(std::uint32_t) override { Throw(); }
  int CurrentCpu() override { Throw(); }
  bool AffinityAvailable() override { Throw(); }
  bool HyperthreadingEnabled() override { Throw(); }
  bool HealthAvailable() override { Throw(); }
  bool Factory() override { Throw(); }
  bool DiagsCD() override { Throw(); }
  DataRepository& Sensors() override { Throw(); }
  std::string Describe() const override { return "throwing"; }

 private:
  [[noreturn]] static void Throw() { throw std::runtime_error("broken back end"); }
};

TEST(Dvm, EveryFunctionAnswersFailureWhenThePlatformThrows) {
  ScopedPlatform installed(std::make_unique<ThrowingPlatform>());
  std::uint32_t low = 0, high = 0;
  dvmCMOS::CMOSTime time{};
  EXPECT_FALSE(dvmReadMsrByProcessor(0x10, &low, &high, 0));
  EXPECT_FALSE(dvmWriteMsrByProcessor(0x10, 0, 0, 0));
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(dvmIoportinb(0x61), 0xFF);
  EXPECT_FALSE(GetCmosTime(time));
  EXPECT_EQ(dvmGetSmbiosInfo(), "<smbios/>");
  EXPECT_EQ(dvmGetCpuAvailMask(), 0u);
  EXPECT_EQ(dvmGetTaskAffinity(), 0u);
  EXPECT_FALSE(dvmSetTaskAffinity(1));
  EXPECT_EQ(dvmGetCurrentCPU(), -1);
  EXPECT_FALSE(dvmCheckAffinityAvailability());
  EXPECT_FALSE(dvmIsHyperthreadingEnabled());
  EXPECT_FALSE(dvmIsHealthAvailable());
  EXPECT_FALSE(dvmIsFactory());
  EXPECT_FALSE(dvmIsDiagsCD());
  DataRepository* facade = getFacade();
  ASSERT_NE(facade, nullptr);
  EXPECT_EQ(facade->GetTemperatureSensorCount(), 0u);
}

class OneSensorRepository : public DataRepository {
 public:
  unsigned int GetTemperatureSensorCount() override { return 1; }
  TemperatureSensor* GetTemperatureSensor(unsigned int) override { return nullptr; }
  bool ReadTemperature(unsigned int, std::uint8_t&, std::uint8_t&) override { return false; }
};

OneSensorRepository g_hostRepository;
DataRepository* HostRepository() { return &g_hostRepository; }
DataRepository* NoRepository() { return nullptr; }

TEST(Dvm, TheHostsRepositoryProviderComesFirst) {
  TemporaryTree tree;
  ScopedPlatform installed(LoadScriptedPlatform(tree.Write(
      "platform.xml", "<platform><sensor missing='true'/><sensor missing='true'/></platform>")));
  EXPECT_EQ(getFacade()->GetTemperatureSensorCount(), 2u) << "no provider: the platform's";
  setDataRepositoryProvider(&HostRepository);
  EXPECT_EQ(getFacade(), &g_hostRepository);
  setDataRepositoryProvider(&NoRepository);
  EXPECT_EQ(getFacade()->GetTemperatureSensorCount(), 2u) << "a provider without one";
  setDataRepositoryProvider(nullptr);
}

}  // namespace
}  // namespace qvs::test
