/*
 * Polls one port bit in a tight loop and judges the test by how often the bit was found set. The
 * constructor only fills in the test's attributes; DoRun does the work and reports both of its
 * failures by throwing, so it never returns false.
 */
#include "processor_tests/RefreshTimerTest.h"

#include <cstdint>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/dvm.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/ProcessorTestSteps.h"

VELMO_EXPORT ClassRegistrar<RefreshTimerTest> RefreshTimerTestClassRegistrar;

namespace {

constexpr std::uint16_t kSystemControlPortB = 0x61;
constexpr std::uint8_t kRefreshDetectBit = 0x10;
// The band assumes consecutive reads of a bit that toggles every few microseconds: no sleeping or
// yielding between the reads.
constexpr int kReads = 16000;
// Both limits still pass: 3843 and 12499 are accepted, 3842 and 12500 are not. A bit stuck at 0
// counts 0 and one stuck at 1 counts 16000, so either falls outside.
constexpr int kFewestSet = 3843;
constexpr int kMostSet = 12499;

}  // namespace

RefreshTimerTest::RefreshTimerTest(CPUDevice* owner) : Test(cpuxml::refreshTimerTest, owner) {
  caption = Translate("Refresh Timer Test");
  description = Translate(
      "This test verifies that the refresh timer is operational by polling the refresh detect bit");
  interactive = false;
  requiresMedia = false;
  requiresEquipment = false;
  requiresWindow = false;
  quick = false;
  complete = false;
  localOnly = false;
  singleThread = false;
  fieldtest = true;
  destructive = true;
}

void RefreshTimerTest::CopyFromPointer(Persistent const* other) { CopyTestFrom(*this, other); }

bool RefreshTimerTest::DoRun(XmlObject const& command) {
  if (!PinToProcessor(*this, command)) throw QvsError("Unable to select/run processor", "", "");
  int setCount = 0;
  for (int read = 0; read < kReads; ++read) {
    // The mask drops the port's other bits, so their state cannot affect the count.
    if (dvmIoportinb(kSystemControlPortB) & kRefreshDetectBit) ++setCount;
  }
  if (setCount < kFewestSet || setCount > kMostSet) {
    throw QvsError("Refresh count out of range", "", "");
  }
  return true;
}
