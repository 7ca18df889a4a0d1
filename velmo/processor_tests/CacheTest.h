// Checks the caches of the device's processor. On processors whose brand index is 8, the code
// phase checks that freshly rewritten code is executed rather than a stale copy: three routines
// (CodeCacheRoutines.h) must leave the counts 4, 0 and 14. On every processor, two series of fills
// and checks of two 4096-byte buffers must read back each byte as the pattern last written to its
// buffer. Any difference fails with "Cache Error".
#pragma once

#include <string>
#include <vector>

#include "cpu/CpuId.h"
#include "framework/Test.h"

class CPUDevice;

// One step of the code phase: the routine, whether the counter starts again from 0, and the count
// the routine must leave.
struct CodeCacheStep {
  void (*routine)(int* counter);
  bool resetCounter;
  int expected;
};

// One step of a buffer series: fill a buffer with a pattern byte, or check it for one.
struct BufferStep {
  enum Action { fill, check } action;
  enum Buffer { A, B } buffer;
  unsigned char pattern;
};

constexpr std::size_t kCacheBufferSize = 4096;

const std::vector<CodeCacheStep>& CodeCacheSteps();
const std::vector<BufferStep>& FirstBufferSeries();
const std::vector<BufferStep>& SecondBufferSeries();

// Runs the steps on the two buffers of kCacheBufferSize bytes; throws "Cache Error" at the first
// byte that reads back wrong.
void RunBufferSeries(const std::vector<BufferStep>& series, unsigned char* a, unsigned char* b);

class CacheTest : public Test {
 public:
  CacheTest() = default;
  explicit CacheTest(CPUDevice* device);

  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "CacheTest"; }
  Persistent* CreateCopy() const override { return new CacheTest(*this); }
  bool LocksDevice() override { return true; }
  bool DoRun(XmlObject const& command) override;

  // The processor's answers behind the code phase; tests replace them.
  unsigned int (*brandIndex)() = cpuUtilGetBrandID;
  std::vector<CodeCacheStep> codeSteps = CodeCacheSteps();

 private:
  void RunCodePhase();
};
