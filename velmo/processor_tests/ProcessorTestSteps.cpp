#include "processor_tests/ProcessorTestSteps.h"

#include "cpu/CPUDevice.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"

CPUDevice* ProcessorOf(const Test& test) { return dynamic_cast<CPUDevice*>(test.device); }

bool PinToProcessor(Test& test) {
  CPUDevice* processor = ProcessorOf(test);
  if (processor && (!processor->affinityAvailable || processor->SetAffinity())) return true;
  test.output << Translate("Unable to select/run processor") << "\n";
  return false;
}

bool ReportNotImplemented(Test& test) {
  test.output << QvsWarning("Not Implemented", "").GetXml() << "\n";
  return false;
}
