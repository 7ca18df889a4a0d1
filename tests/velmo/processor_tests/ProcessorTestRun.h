// Runs a processor test through the run lifecycle, as a runTest command does, and reads the parts
// of its result element that the processor test suites check; and a machine without any of the
// hardware interfaces the processor tests reach.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/Test.h"
#include "hostapi/XmlObject.h"
#include "hostapi/xmldef.h"
#include "qvscommon/platform/Platform.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"

struct RunResult {
  std::string state;
  std::string key;  // of the error element; empty when there is none
  std::string detail;
  std::string output;
};

// `attributes` are added to the run command as written, e.g. "retries='0'".
inline RunResult RunTest(Test& test, const std::string& attributes = "") {
  XmlObject command("<runTest " + attributes + "/>");
  const XmlObject result(test.Run(command));
  RunResult run;
  run.state = result.GetAttributeValue(xmldef::currentState);
  for (const XmlObject& child : result.GetChildren()) {
    if (child.name == xmldef::output) run.output = child.content;
    if (child.name != xmldef::error) continue;
    run.key = child.GetAttributeValue(xmldef::key);
    run.detail = child.GetAttributeValue(xmldef::detail);
  }
  return run;
}

// The Linux back end over an empty root for the life of the object: no MSR device, no PCI
// configuration space, no hwmon sensors, whatever this machine has.
class BareLinuxPlatform {
 public:
  BareLinuxPlatform() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvs-bare-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    const char* sysroot = getenv("QVS_SYSROOT");
    const std::string saved = sysroot ? sysroot : "";
    setenv("QVS_SYSROOT", root_.c_str(), 1);
    previous_ = qvs::InstallPlatform(qvs::MakeLinuxPlatform());
    if (sysroot) {
      setenv("QVS_SYSROOT", saved.c_str(), 1);
    } else {
      unsetenv("QVS_SYSROOT");
    }
  }
  ~BareLinuxPlatform() {
    qvs::InstallPlatform(std::move(previous_));
    std::filesystem::remove_all(root_);
  }
  BareLinuxPlatform(const BareLinuxPlatform&) = delete;
  BareLinuxPlatform& operator=(const BareLinuxPlatform&) = delete;

 private:
  std::string root_;
  std::unique_ptr<qvs::Platform> previous_;
};
