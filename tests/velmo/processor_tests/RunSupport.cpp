#include "processor_tests/RunSupport.h"

#include "hostapi/xmldef.h"

Outcome RunThroughFramework(Test& test, const std::string& attributes) {
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  return ReadOutcome(XmlObject(test.Run(command)));
}

Outcome ReadOutcome(const XmlObject& result) {
  Outcome outcome;
  outcome.state = result.GetAttributeValue(xmldef::currentState, "");
  outcome.operationCaption = result.GetAttributeValue(xmldef::OperationCaption, "");
  for (const XmlObject& child : result.GetChildren()) {
    if (child.name == xmldef::output) outcome.output = child.content;
    if (child.name == xmldef::error) {
      outcome.errorKey = child.GetAttributeValue(xmldef::key, "");
      outcome.errorDetail = child.GetAttributeValue(xmldef::detail, "");
    }
  }
  return outcome;
}

ProcessorFixture::ProcessorFixture() : device("PHYSICALCPU0") {
  device.installed = true;
  LinearProcNumber[0] = 0;
}
