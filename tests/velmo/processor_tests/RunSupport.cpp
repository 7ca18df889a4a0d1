/*
 * Runs a processor test through Test::Run with a command built from attribute text and turns the
 * returned XML into an Outcome, whose fields stay empty where the result lacks the element or
 * attribute. It also sets up a processor device for tests, and can swap the installed platform for
 * a Linux one rooted in a new empty directory, putting the earlier platform back at the end.
 */
#include "processor_tests/RunSupport.h"

#include <stdlib.h>

#include <filesystem>

#include "hostapi/xmldef.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"

Outcome RunThroughFramework(Test& test, const std::string& attributes) {
  return RunAsCommanded(test, "retries='0' " + attributes);
}

Outcome RunAsCommanded(Test& test, const std::string& attributes) {
  XmlObject command("<runTest " + attributes + "/>");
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

BareLinuxPlatform::BareLinuxPlatform() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvs-bare-XXXXXX").string();
  root_ = mkdtemp(pattern.data());
  const char* sysroot = getenv("QVS_SYSROOT");
  // Copied before setenv runs, since that call may invalidate the string getenv returned.
  const std::string saved = sysroot ? sysroot : "";
  setenv("QVS_SYSROOT", root_.c_str(), 1);
  previous_ = qvs::InstallPlatform(qvs::MakeLinuxPlatform());
  if (sysroot) {
    setenv("QVS_SYSROOT", saved.c_str(), 1);
  } else {
    unsetenv("QVS_SYSROOT");
  }
}

BareLinuxPlatform::~BareLinuxPlatform() {
  // The earlier platform goes back in before the bare one's root directory is removed.
  qvs::InstallPlatform(std::move(previous_));
  std::filesystem::remove_all(root_);
}
