/*
 * Pins the calling thread for a test and reports what cannot run. A processor named in the command
 * takes precedence over the device's own, and failures become text in the test's output plus
 * false.
 */
#include "processor_tests/ProcessorTestSteps.h"

#include <optional>
#include <string>

#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"

CPUDevice* ProcessorOf(const Test& test) { return dynamic_cast<CPUDevice*>(test.device); }

namespace {

// The processor the command asks for; -1 (never one of a package) for a text that is no number.
std::optional<int> RequestedProcessor(const XmlObject& command) {
  const std::string text = command.GetAttributeValue(cpuxml::cpu, "");
  if (text.empty()) return std::nullopt;
  // At most four digits are accepted, so std::stoi can neither overflow nor raise.
  if (text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

bool Pinned(CPUDevice& processor, const XmlObject& command) {
  if (const std::optional<int> requested = RequestedProcessor(command)) {
    return processor.SetAffinityToProcessor(*requested);
  }
  // Without a request, missing affinity support counts as success and the thread stays unpinned.
  return !processor.affinityAvailable || processor.SetAffinity();
}

}  // namespace

bool PinToProcessor(Test& test, const XmlObject& command) {
  CPUDevice* processor = ProcessorOf(test);
  if (processor && Pinned(*processor, command)) return true;
  test.output << Translate("Unable to select/run processor") << "\n";
  return false;
}

bool ReportNotImplemented(Test& test) {
  test.output << QvsWarning("Not Implemented", "").GetXml() << "\n";
  return false;
}
