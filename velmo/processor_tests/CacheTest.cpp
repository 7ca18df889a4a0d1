#include "processor_tests/CacheTest.h"

#include <memory>
#include <mutex>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/CodeCacheRoutines.h"
#include "processor_tests/ProcessorTestSteps.h"

VELMO_EXPORT ClassRegistrar<CacheTest> CacheTestClassRegistrar;

namespace {

// In the published brand-index table, a Pentium 4 processor.
constexpr unsigned int kCodePhaseBrandIndex = 8;
// The bytes of the pattern 0x67DE55AA, low byte first.
constexpr unsigned char P0 = 0xAA, P1 = 0x55, P2 = 0xDE, P3 = 0x67;

// Every cache test rewrites the one code area from its first byte: two tests on different
// processors take turns.
std::mutex codePhaseMutex;

[[noreturn]] void CacheError() { throw QvsError("Cache Error", "", ""); }

// Volatile accesses: each check reads every byte from memory, and no check can be merged into the
// fill before it or dropped.
void Fill(volatile unsigned char* buffer, unsigned char pattern) {
  for (std::size_t i = 0; i < kCacheBufferSize; ++i) buffer[i] = pattern;
}

void Check(const volatile unsigned char* buffer, unsigned char pattern) {
  for (std::size_t i = 0; i < kCacheBufferSize; ++i) {
    if (buffer[i] != pattern) CacheError();
  }
}

using S = BufferStep;
// Built when the library is loaded, before any test thread reads them.
const std::vector<BufferStep> kFirstBufferSeries = {
    {S::fill, S::B, P0},  {S::check, S::B, P0}, {S::fill, S::A, P1}, {S::check, S::A, P1},
    {S::fill, S::A, P2},  {S::check, S::A, P2}, {S::fill, S::B, P3}, {S::check, S::B, P3},
    {S::check, S::A, P2},  // a write to B that reached A shows here
    {S::check, S::B, P3},
};
const std::vector<BufferStep> kSecondBufferSeries = {
    {S::fill, S::B, P0}, {S::check, S::B, P0}, {S::fill, S::A, P1},  {S::check, S::A, P1},
    {S::fill, S::A, P2}, {S::check, S::A, P2}, {S::check, S::B, P0}, {S::check, S::A, P2},
};

// Allocates buffer A, then buffer B, runs the series and releases both however it ends.
void RunBufferSeriesOnNewBuffers(const std::vector<BufferStep>& series) {
  const std::unique_ptr<unsigned char[]> a(new unsigned char[kCacheBufferSize]);
  const std::unique_ptr<unsigned char[]> b(new unsigned char[kCacheBufferSize]);
  RunBufferSeries(series, a.get(), b.get());
}

}  // namespace

const std::vector<CodeCacheStep>& CodeCacheSteps() {
  static const std::vector<CodeCacheStep> steps = {
      {CodeCacheRepTest1, true, 4},
      {CodeCacheRepTest2, false, 0},  // 8 when the first template ran again
      {SelfModTest, true, 14},
  };
  return steps;
}

const std::vector<BufferStep>& FirstBufferSeries() { return kFirstBufferSeries; }

const std::vector<BufferStep>& SecondBufferSeries() { return kSecondBufferSeries; }

void RunBufferSeries(const std::vector<BufferStep>& series, unsigned char* a, unsigned char* b) {
  for (const BufferStep& step : series) {
    unsigned char* buffer = step.buffer == BufferStep::A ? a : b;
    if (step.action == BufferStep::fill) {
      Fill(buffer, step.pattern);
    } else {
      Check(buffer, step.pattern);
    }
  }
}

CacheTest::CacheTest(CPUDevice* owner) : Test(cpuxml::cacheTest, owner) {
  caption = Translate("Cache Test");
  description = Translate("This test verifies the cache");
  quick = true;
  complete = true;
  fieldtest = true;
}

void CacheTest::CopyFromPointer(Persistent const* other) { CopyTestFrom(*this, other); }

bool CacheTest::DoRun(XmlObject const& command) {
  if (!PinToProcessor(*this, command)) throw QvsError("Unable to select/run processor", "", "");
  if (brandIndex() == kCodePhaseBrandIndex) RunCodePhase();
  RunBufferSeriesOnNewBuffers(FirstBufferSeries());
  RunBufferSeriesOnNewBuffers(SecondBufferSeries());
  return true;
}

void CacheTest::RunCodePhase() {
  const std::lock_guard<std::mutex> lock(codePhaseMutex);
  try {
    selfmod_code_area();
  } catch (const QvsError& refused) {
    output << refused.GetText() << ": " << refused.GetDetail() << "\n";
    throw;
  }
  int counter = 0;
  for (const CodeCacheStep& step : codeSteps) {
    if (step.resetCounter) counter = 0;
    step.routine(&counter);
    if (counter != step.expected) CacheError();
  }
}
