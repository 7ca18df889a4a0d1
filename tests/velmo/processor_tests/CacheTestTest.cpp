// The cache test: the three code routines on this processor, templates damaged on purpose, the
// address patching of the self-modifying template, the buffer series (and a write that reaches
// the other buffer), the brand-index rule, two tests on two processors taking turns in the code
// phase, and a system that refuses writable and executable memory.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

#include "processor_tests/CacheTest.h"
#include "processor_tests/CodeCacheRoutines.h"
#include "processor_tests/RunSupport.h"
#include "support/PlatformScope.h"

namespace {

std::uint32_t AreaAddress() {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(selfmod_code_area()));
}

std::uint32_t AddressAt(const std::vector<unsigned char>& code, std::size_t offset) {
  std::uint32_t address = 0;
  for (int i = 3; i >= 0; --i) address = address << 8 | code.at(offset + i);
  return address;
}

TEST(CodeCacheRoutines, CountFourThenZeroThenFourteenOnThisProcessor) {
  int counter = 0;
  CodeCacheRepTest1(&counter);
  EXPECT_EQ(counter, 4);
  CodeCacheRepTest2(&counter);
  EXPECT_EQ(counter, 0);
  counter = 0;
  SelfModTest(&counter);
  EXPECT_EQ(counter, 14);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(selfmod_code_area()) % 4096, 0u);
}

TEST(CodeCacheRoutines, SelfModifyingBlocksAddressTheAreaWhereverItIs) {
  for (const std::uint32_t area : {0x00001000u, 0xBFFFE000u}) {
    const std::vector<unsigned char> code = SelfModTestTemplate(area);
    ASSERT_EQ(code.size(), 211u);
    for (std::uint32_t k = 0; k < 13; ++k) {
      const std::size_t block = 16 * k + 2;
      EXPECT_EQ(AddressAt(code, block + 3), area + 16 * k) << "load of block " << k;
      EXPECT_EQ(AddressAt(code, block + 10), area + 16 * (k + 1)) << "store of block " << k;
      EXPECT_EQ(code[16 * (k + 1)], 0xFF);
      EXPECT_EQ(code[16 * (k + 1) + 1], 0x08) << "the decrement it rewrites";
    }
    EXPECT_EQ(code.back(), 0xC3);
  }
}

// The self-modifying template whose first block stores into the unused second page instead of
// over the decrement after it: that decrement runs as written, and each later block copies it on.
void SelfModTestWithStaleDecrements(int* counter) {
  std::vector<unsigned char> code = SelfModTestTemplate(AreaAddress());
  const std::uint32_t spare = AreaAddress() + 4096 + 16;
  for (int i = 0; i < 4; ++i) code[12 + i] = static_cast<unsigned char>(spare >> (8 * i));
  RunCodeTemplate(code, counter);
}

unsigned int PentiumFourBrand() { return 8; }
unsigned int NoBrand() { return 0; }

TEST(CacheTest, CodePhaseCatchesDamagedTemplates) {
  int counter = 0;
  SelfModTestWithStaleDecrements(&counter);
  EXPECT_EQ(counter, -12);

  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  struct Case {
    const char* what;
    std::size_t step;
    void (*routine)(int*);
  };
  const Case cases[] = {
      {"the first template copied again instead of the second", 1, CodeCacheRepTest1},
      {"the second template where the first belongs", 0, CodeCacheRepTest2},
      {"stale decrements in the self-modifying code", 2, SelfModTestWithStaleDecrements},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessorFixture fixture;
    CacheTest test(&fixture.device);
    test.brandIndex = PentiumFourBrand;
    test.codeSteps[c.step].routine = c.routine;
    const Outcome outcome = RunThroughFramework(test);
    EXPECT_EQ(outcome.state, "failed");
    EXPECT_EQ(outcome.errorKey, "Cache Error");
    EXPECT_EQ(outcome.errorDetail, "");
  }
}

std::atomic<int> routineCalls{0};
std::atomic<int> inCodePhase{0};
std::atomic<int> mostInCodePhase{0};

// Stands in for a code routine: counts, and stays a while so that an overlap would be seen.
template <int Change>
void ObservedRoutine(int* counter) {
  ++routineCalls;
  const int inside = ++inCodePhase;
  int most = mostInCodePhase;
  while (inside > most && !mostInCodePhase.compare_exchange_weak(most, inside)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  *counter += Change;
  --inCodePhase;
}

std::vector<CodeCacheStep> ObservedSteps() {
  return {{ObservedRoutine<4>, true, 4},
          {ObservedRoutine<-4>, false, 0},
          {ObservedRoutine<14>, true, 14}};
}

TEST(CacheTest, CodePhaseRunsOnlyForBrandIndexEight) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  for (const auto& [brand, calls] : {std::pair{PentiumFourBrand, 3}, std::pair{NoBrand, 0}}) {
    ProcessorFixture fixture;
    CacheTest test(&fixture.device);
    test.brandIndex = brand;
    test.codeSteps = ObservedSteps();
    routineCalls = 0;
    EXPECT_EQ(RunThroughFramework(test).state, "passed");
    EXPECT_EQ(routineCalls, calls);
  }
}

TEST(CacheTest, TestsOnTwoProcessorsTakeTurnsInTheCodePhase) {
  const PlatformScope platform =
      PlatformScope::FromText("<platform><affinity mask='0x3'/></platform>");
  ComponentScope component;
  LinearProcNumber[0] = 0;
  LinearProcNumber[1] = 1;
  CPUDeviceLx32 first("PHYSICALCPU0");
  CPUDeviceLx32 second("PHYSICALCPU1");
  second.processorNumber = 1;
  CacheTest tests[] = {CacheTest(&first), CacheTest(&second)};
  routineCalls = 0;
  mostInCodePhase = 0;
  std::atomic<bool> go{false};
  std::string states[2];
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i) {
    tests[i].brandIndex = PentiumFourBrand;
    tests[i].codeSteps = ObservedSteps();
    runs.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      states[i] = RunThroughFramework(tests[i]).state;
    });
  }
  go = true;
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(states[0], "passed");
  EXPECT_EQ(states[1], "passed");
  EXPECT_EQ(routineCalls, 6);
  EXPECT_EQ(mostInCodePhase, 1);
}

TEST(CacheTest, BufferSeriesCatchAWriteThatReachesTheOtherBuffer) {
  std::vector<unsigned char> a(kCacheBufferSize), b(kCacheBufferSize);
  // The first series checks A after B was rewritten, the second B after A was: with one memory
  // behind both names, each must fail.
  for (const auto* series : {&FirstBufferSeries(), &SecondBufferSeries()}) {
    EXPECT_NO_THROW(RunBufferSeries(*series, a.data(), b.data()));
    try {
      RunBufferSeries(*series, a.data(), a.data());
      ADD_FAILURE() << "a write to one buffer that reached the other went unnoticed";
    } catch (const QvsError& error) {
      EXPECT_EQ(error.GetText(), "Cache Error");
    }
  }
}

TEST(CacheTest, WithoutTheCodePhaseRunsTheBufferSeriesAndPasses) {
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  ProcessorFixture fixture;
  CacheTest test(&fixture.device);
  test.brandIndex = NoBrand;
  EXPECT_EQ(RunThroughFramework(test).state, "passed");
  test.brandIndex = PentiumFourBrand;
  EXPECT_EQ(RunThroughFramework(test).state, "passed") << "with the real routines";
}

// Makes the kernel refuse every mapping, or protection change, that is writable and executable,
// as a hardened kernel or a security policy does.
bool RefuseWritableExecutableMemory() {
  const unsigned int both = PROT_WRITE | PROT_EXEC;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap2, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, both),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, both, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a fresh process (the area is mapped on first use, once per process).
void RunCacheTestWithoutWritableExecutableMemory() {
  if (!RefuseWritableExecutableMemory()) {
    std::cerr << "no seccomp filter";
    std::exit(2);
  }
  const PlatformScope platform = PlatformScope::FromText("<platform/>");
  ProcessorFixture fixture;
  CacheTest test(&fixture.device);
  test.brandIndex = PentiumFourBrand;
  const Outcome outcome = RunThroughFramework(test);
  std::cerr << outcome.state << "|" << outcome.errorKey << "|" << outcome.errorDetail << "|"
            << outcome.output;
  std::exit(0);
}

TEST(CacheTestDeathTest, RefusedWritableExecutableMemoryFailsWithAClearError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunCacheTestWithoutWritableExecutableMemory(), testing::ExitedWithCode(0),
              "^failed\\|Unable to allocate the code area\\|mmap of 8192 writable and executable "
              "bytes: Permission denied\\|Unable to allocate the code area: mmap of 8192 "
              "writable and executable bytes: Permission denied\n$");
}

}  // namespace
