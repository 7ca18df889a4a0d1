#include "processor_tests/McaTest.h"

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/CpuId.h"
#include "cpu/cpuxml.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<McaTest> McaTestClassRegistrar;

namespace {

constexpr std::uint32_t kMcgCap = 0x179;
constexpr std::uint32_t kBankCountMask = 0xFF;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
constexpr unsigned long long kStatusValid = 1ULL << 63;

std::uint32_t BankControl(unsigned short bank) { return 0x400 + 4u * bank; }
std::uint32_t BankStatus(unsigned short bank) { return 0x401 + 4u * bank; }

void ThrowUnableToAccessDriver() { throw QvsError("Unable to access driver", "", ""); }

}  // namespace

McaTest::McaTest() : Test() {}

McaTest::McaTest(CPUDevice* owner) : Test(cpuxml::mcaTest, owner) {
  caption = Translate("Mca Test");
  description = Translate("Tests Mca for ECC errors");
  quick = true;
  complete = true;
  localOnly = true;
  singleThread = true;
}

// The processor number and the errors of a run in progress belong to that run, not to a copy.
McaTest::McaTest(const McaTest& other) : Test(other) {}

void McaTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
}

void McaTest::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const McaTest*>(other);
  if (source && source != this) Test::operator=(*source);
}

bool McaTest::IsMcaSupported() { return cpuUtilHasFeatureMCA(); }

std::uint16_t McaTest::McaBankCount() {
  std::uint32_t low = 0, high = 0;
  if (!dvmReadMsrByProcessor(kMcgCap, &low, &high, processorNumber)) ThrowUnableToAccessDriver();
  const auto count = static_cast<std::uint16_t>(low & kBankCountMask);
  dbgprintf("McaBankCount=%x\n", count);
  return count;
}

void McaTest::McaInitialize(unsigned short bank) {
  dbgprintf("McaInitialize\n");
  if (!dvmWriteMsrByProcessor(BankControl(bank), kAllOnes, kAllOnes, processorNumber)) {
    ThrowUnableToAccessDriver();
  }
}

void McaTest::McaStatusClear(unsigned short bank) {
  dbgprintf("McaStatusClear\n");
  if (!dvmWriteMsrByProcessor(BankStatus(bank), 0, 0, processorNumber)) {
    ThrowUnableToAccessDriver();
  }
}

bool McaTest::IsMcaStatusValid(unsigned short bank, unsigned long long& status) {
  std::uint32_t low = 0, high = 0;
  if (!dvmReadMsrByProcessor(BankStatus(bank), &low, &high, processorNumber)) {
    ThrowUnableToAccessDriver();
  }
  status = static_cast<unsigned long long>(high) << 32 | low;
  dbgprintf("IsMcaStatusValid bank %d eax %x edx %x\n", bank, low, high);
  return (status & kStatusValid) != 0;
}

void McaTest::DoSetup(XmlObject const&) { loggedErrors.clear(); }

bool McaTest::DoRun(XmlObject const&) {
  // The banks of a processor of the device's package, wherever the system numbered it.
  const CPUDevice& package = dynamic_cast<CPUDevice&>(*device);
  processorNumber = package.PinnedProcessor();
  dbgprintf("McaTest: package %d, logical processor %d\n", package.processorNumber,
            processorNumber);
  try {
    ScanBanks();
  } catch (const QvsError&) {
    // A logged bank error outweighs a later access failure.
    if (loggedErrors.empty()) throw;
  }
  if (loggedErrors.empty()) return true;
  FailWithLoggedErrors();
}

void McaTest::ScanBanks() {
  if (!IsMcaSupported()) throw QvsError("Mca not supported", "", "");
  // A package without a known processor has no banks to reach.
  if (processorNumber < 0) ThrowUnableToAccessDriver();
  const std::uint16_t banks = McaBankCount();
  for (unsigned short bank = 1; bank < banks; ++bank) McaInitialize(bank);
  for (unsigned short bank = 0; bank < banks; ++bank) {
    unsigned long long status = 0;
    if (!IsMcaStatusValid(bank, status)) continue;
    // Logged first: an error whose bank cannot be cleared is still the run's failure.
    loggedErrors.push_back({currentTry, bank, status});
    McaStatusClear(bank);
    return;
  }
}

// The run fails with the first error it found; the output lists every error and the tries.
void McaTest::FailWithLoggedErrors() {
  for (const LoggedError& error : loggedErrors) {
    output << Translate("Machine-check error found in try")
           << strprintf(" %d: bank %u, status %llx\n", error.foundInTry, error.bank, error.status);
  }
  output << Translate("Tries that saw a machine-check error")
         << strprintf(": %u of %d\n", static_cast<unsigned>(loggedErrors.size()), currentTry);
  const LoggedError& first = loggedErrors.front();
  throw QvsError(
      "Mca failure",
      " bank: " + std::to_string(first.bank) + strprintf(" error status: %llx\n", first.status),
      "");
}
