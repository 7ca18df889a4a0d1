// The instruction and register test on this processor: the reference model and the register
// routines per instruction group (lanes per second: one lane is one 8- or 16-byte operand pair
// through one instruction), the result comparison per group, the general register check, and one
// whole run of the test. A run's time is the sum of the model, the routines (each opcode in every
// register of its family), the comparisons, the zeroing and filling of the arrays, and the 10000
// general register checks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/CPUDevice.h"
#include "framework/ComponentContext.h"
#include "processor_tests/InstructionTest.h"
#include "processor_tests/simd/RegisterRoutines.h"
#include "processor_tests/simd/mmxOperator.h"
#include "processor_tests/simd/simdMathControlCase.h"
#include "support/Doubles.h"

using namespace llmmxtest;

namespace {

constexpr std::uint32_t kRecords = InstructionTest::kRecords;

struct Family {
  opcode firstOp;
  opcode lastOp;
  bool shiftCounts;
};

// The instruction test's groups, in its order; the first is the SSE/SSE2 group.
const Family kFamilies[] = {
    {OP_ADDPD, OP_SUBSS, false},        {OP_PADDB, OP_PADDUSW, false},
    {OP_PSUBB, OP_PSUBUSW, false},      {OP_PMULHW, OP_PMADDWD, false},
    {OP_PAND, OP_PXOR, false},          {OP_PSLLW, OP_PSRAD, true},
    {OP_PACKSSWB, OP_PUNPCKLDQ, false}, {OP_PCMPEQB, OP_PCMPGTD, false},
    {OP_MOVQ, OP_MOVQ, false},
};
const char* const kFamilyNames[] = {"sse",         "mmx_add",   "mmx_subtract",    "mmx_multiply",
                                    "mmx_logical", "mmx_shift", "mmx_pack_unpack", "mmx_compare",
                                    "mmx_movq"};

bool IsSse(const Family& family) { return family.firstOp >= kFirstXmmOpcode; }
unsigned Registers(const Family& family) { return IsSse(family) ? 7 : 8; }
unsigned Opcodes(const Family& family) { return family.lastOp - family.firstOp + 1; }

// The operands and the two result arrays of one group, filled as the instruction test fills them.
struct Operands {
  explicit Operands(const Family& family)
      : size(IsSse(family) ? simdArray::SSE_SIZE : simdArray::MMX_SIZE),
        first(size, kRecords),
        second(size, kRecords),
        processor(size, kRecords),
        model(size, kRecords) {
    if (IsSse(family)) {
      first.floatRandomize(143125.061);
      second.floatRandomize(23.168);
    } else {
      first.Randomize();
      if (family.shiftCounts) {
        second.RandomizeByQWORD(15);
      } else {
        second.Randomize();
      }
    }
    processor.Zero();
    model.Zero();
  }
  simdArray::RegisterSize size;
  simdArray first, second, processor, model;
};

void Model(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  Operands operands(family);
  simdMathControlCase model(operands.first, operands.second, operands.model);
  for (auto _ : state) {
    for (unsigned op = family.firstOp; op <= family.lastOp; ++op) {
      benchmark::DoNotOptimize(model.Calculate(static_cast<opcode>(op)));
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(kFamilyNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * Opcodes(family) * kRecords);
}

void Routines(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  Operands operands(family);
  mmxOperator routines(operands.first, operands.second, operands.processor);
  const unsigned firstReg = IsSse(family) ? XMM1 : MM0;
  for (auto _ : state) {
    for (unsigned op = family.firstOp; op <= family.lastOp; ++op) {
      for (unsigned reg = firstReg; reg < firstReg + Registers(family); ++reg) {
        benchmark::DoNotOptimize(
            routines.Calculate(static_cast<opcode>(op), static_cast<mmxreg>(reg)));
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(kFamilyNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * Opcodes(family) * Registers(family) * kRecords);
}

// Every opcode's processor result against its model result, once per register, as a run compares.
void Comparison(benchmark::State& state) {
  const Family& family = kFamilies[state.range(0)];
  Operands operands(family);
  std::vector<std::unique_ptr<simdArray>> processor, model;
  for (unsigned op = family.firstOp; op <= family.lastOp; ++op) {
    processor.push_back(std::make_unique<simdArray>(operands.size, kRecords));
    model.push_back(std::make_unique<simdArray>(operands.size, kRecords));
    processor.back()->Zero();
    model.back()->Zero();
    const unsigned reg = IsSse(family) ? XMM1 : MM0;
    mmxOperator(operands.first, operands.second, *processor.back())
        .Calculate(static_cast<opcode>(op), static_cast<mmxreg>(reg));
    simdMathControlCase(operands.first, operands.second, *model.back())
        .Calculate(static_cast<opcode>(op));
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < processor.size(); ++i) {
      for (unsigned reg = 0; reg < Registers(family); ++reg) {
        benchmark::DoNotOptimize(*processor[i] == *model[i]);
      }
    }
  }
  state.SetLabel(kFamilyNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * Opcodes(family) * Registers(family) * kRecords);
}

// Zeroing one result array, as the test does before every routine and model run.
void ZeroResult(benchmark::State& state) {
  const simdArray result(static_cast<simdArray::RegisterSize>(state.range(0)), kRecords);
  for (auto _ : state) {
    result.Zero();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * result.SizeInBytes());
}

// Filling the two operand arrays of one MMX group from their generators.
void RandomizeMmxOperands(benchmark::State& state) {
  simdArray first(simdArray::MMX_SIZE, kRecords), second(simdArray::MMX_SIZE, kRecords);
  for (auto _ : state) {
    first.Randomize();
    second.Randomize();
    benchmark::ClobberMemory();
  }
}

void GeneralRegisterChecks(benchmark::State& state) {
  std::uint32_t failureKind = 0;
  for (auto _ : state) {
    for (int cycle = 0; cycle < InstructionTest::kGeneralRegisterCycles; ++cycle) {
      benchmark::DoNotOptimize(llGenRegTest(&failureKind));
    }
  }
}

void FullMmxRegisterTestRun(benchmark::State& state) {
  ComponentScope scope;
  CPUDeviceLx32 device("PHYSICALCPU0");
  device.affinityAvailable = false;
  InstructionTest test(&device);
  const XmlObject command("<runTest/>");
  for (auto _ : state) {
    benchmark::DoNotOptimize(test.DoRun(command));
  }
}

void AllFamilies(benchmark::internal::Benchmark* benchmark) {
  for (int family = 0; family < static_cast<int>(std::size(kFamilies)); ++family) {
    benchmark->Arg(family);
  }
}

}  // namespace

BENCHMARK(Model)->Apply(AllFamilies)->Unit(benchmark::kMicrosecond);
BENCHMARK(Routines)->Apply(AllFamilies)->Unit(benchmark::kMicrosecond);
BENCHMARK(Comparison)->Apply(AllFamilies)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZeroResult)->Arg(simdArray::MMX_SIZE)->Arg(simdArray::SSE_SIZE);
BENCHMARK(RandomizeMmxOperands)->Unit(benchmark::kMicrosecond);
BENCHMARK(GeneralRegisterChecks)->Unit(benchmark::kMillisecond);
BENCHMARK(FullMmxRegisterTestRun)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
