/*
 * Reads two PCI configuration registers, works out what each would hold with its one deciding bit
 * in the wanted state, and passes when neither value differs from what was read. DoRun does the
 * reading and gives the verdict, Expect derives the wanted value from a PlaneRegister entry.
 * Nothing is written to the registers.
 */
#include "processor_tests/SplitPowerPlaneTest.h"

#include <cstdint>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<SplitPowerPlaneTest> SplitPowerPlaneTestClassRegistrar;

namespace {

constexpr std::uint8_t kBus = 0;
constexpr std::uint8_t kFirstNorthbridgeDevice = 0x18;
constexpr std::uint8_t kFunction = 3;

// One register of the check: its name, its index (byte offset / 4), the bit and whether the split
// plane needs that bit set.
struct PlaneRegister {
  const char* name;
  std::uint8_t index;
  std::uint32_t bit;
  bool mustBeSet;
};

// The indexes count 32-bit words: 0xA0 / 4 is 0x28 and 0xE8 / 4 is 0x3A.
constexpr PlaneRegister kF3xA0{"F3xA0", 0xA0 / 4, 0x100, false};
constexpr PlaneRegister kF3xE8{"F3xE8", 0xE8 / 4, 0x4000, true};

struct RegisterCheck {
  std::uint32_t actual;
  std::uint32_t expected;
};

RegisterCheck Expect(const PlaneRegister& reg, std::uint32_t actual) {
  // Only the deciding bit can make a difference, as the others are carried over from the reading.
  // F3xA0 read as 0x120 gives an expected 0x20, a mismatch; F3xE8 read as 0x4001 stays 0x4001, a
  // match.
  const std::uint32_t expected = reg.mustBeSet ? actual | reg.bit : actual & ~reg.bit;
  if (expected != actual) dbgprintf("Expected register%s Contents:%x\n", reg.name, expected);
  return {actual, expected};
}

}  // namespace

SplitPowerPlaneTest::SplitPowerPlaneTest(CPUDevice* owner)
    : Test(cpuxml::splitPowerPlaneTest, owner) {
  caption = Translate("Split Power Plane Verification Test");
  description = Translate("Verifies the Register contents for Split Power Plane feature support");
  quick = true;
  complete = true;
}

void SplitPowerPlaneTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
}

void SplitPowerPlaneTest::CopyFromPointer(Persistent const* other) {
  // A null pointer or an object of another type gives a null source, and the copy then does
  // nothing. Copying the Test part is enough while this class has no fields of its own.
  auto* source = dynamic_cast<const SplitPowerPlaneTest*>(other);
  if (source && source != this) Test::operator=(*source);
}

bool SplitPowerPlaneTest::DoRun(XmlObject const&) {
  // The cast to a reference throws std::bad_cast when the device is not a CPUDevice.
  const auto node = static_cast<std::uint8_t>(dynamic_cast<CPUDevice&>(*device).processorNumber);
  // Each processor number has its own PCI device: number 0 is read at 0x18, number 1 at 0x19.
  const auto pciDevice = static_cast<std::uint8_t>(kFirstNorthbridgeDevice + node);
  const std::uint32_t a0 = dvmGetPciConfigDWORD(kBus, pciDevice, kFunction, kF3xA0.index);
  const std::uint32_t e8 = dvmGetPciConfigDWORD(kBus, pciDevice, kFunction, kF3xE8.index);
  dbgprintf("Actual registerF3xA0 Contents:%x\n", a0);
  dbgprintf("Actual registerF3xE8 Contents:%x\n", e8);
  // Both registers are evaluated before the verdict, since the error text reports the expected and
  // actual values of both even when only one is wrong.
  const RegisterCheck checkA0 = Expect(kF3xA0, a0);
  const RegisterCheck checkE8 = Expect(kF3xE8, e8);
  if (checkA0.expected == checkA0.actual && checkE8.expected == checkE8.actual) return true;
  throw QvsError(
      "Incorrect Power Plane detected through Registers - F3xA0 and F3xE8.Expected = Split Plane, "
      "Actual = Non-Split Plane.",
      strprintf("Expected Register F3xA0=0x%x , Actual Register F3xA0=0x%x, Expected Register "
                "F3xE8=0x%x , Actual Register F3xE8=0x%x ",
                checkA0.expected, checkA0.actual, checkE8.expected, checkE8.actual),
      "");
}
