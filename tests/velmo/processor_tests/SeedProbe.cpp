// Runs the instruction test with a model that disagrees for PMULLW and prints what the failed run
// wrote and the first bytes of the operands it drew: the replay test runs it twice with QVS_SEED.
#include <cstdio>

#include "framework/ComponentContext.h"
#include "processor_tests/InstructionTestDoubles.h"
#include "support/Doubles.h"

int main() {
  ComponentScope scope;
  CPUDeviceLx32 device("PHYSICALCPU0");
  device.affinityAvailable = false;
  DisagreeingInstructionTest test(device, llmmxtest::OP_PMULLW, {4});
  try {
    test.DoRun(XmlObject("<runTest/>"));
  } catch (const QvsError& error) {
    std::printf("%s\n", error.GetText().c_str());
  }
  std::printf("%s", test.output.str().c_str());
  for (std::size_t i = 0; i < 16 && i < test.lastFirstOperand.size(); ++i) {
    std::printf("%02X", test.lastFirstOperand[i]);
  }
  std::printf("\n");
  return 0;
}
