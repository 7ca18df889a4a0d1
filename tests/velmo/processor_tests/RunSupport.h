// Running a processor test the way the framework does and reading its result element back; a
// machine without any of the hardware interfaces the processor tests reach.
#pragma once

#include <memory>
#include <string>

#include "cpu/CPUDevice.h"
#include "framework/Test.h"
#include "hostapi/XmlObject.h"
#include "qvscommon/platform/Platform.h"
#include "support/Doubles.h"

struct Outcome {
  std::string state;
  std::string errorKey;  // "" without an error element
  std::string errorDetail;
  std::string output;
  std::string operationCaption;
};

// The state, error and output of a result element.
Outcome ReadOutcome(const XmlObject& result);

// One run through Test::Run, without retries unless `attributes` gives some.
Outcome RunThroughFramework(Test& test, const std::string& attributes = "");

// One run through Test::Run as the command says: its retries, or the default one retry.
Outcome RunAsCommanded(Test& test, const std::string& attributes = "");

// A processor device pinned to linear processor 0, built inside the platform in force.
class ProcessorFixture {
 public:
  ProcessorFixture();

  ComponentScope component;
  CPUDeviceLx32 device;
};

// The Linux back end over an empty root for the life of the object: no MSR device, no PCI
// configuration space, no hwmon sensors, whatever this machine has.
class BareLinuxPlatform {
 public:
  BareLinuxPlatform();
  ~BareLinuxPlatform();
  BareLinuxPlatform(const BareLinuxPlatform&) = delete;
  BareLinuxPlatform& operator=(const BareLinuxPlatform&) = delete;

 private:
  std::string root_;
  std::unique_ptr<qvs::Platform> previous_;
};
