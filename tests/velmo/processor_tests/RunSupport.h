// Running a processor test the way the framework does and reading its result element back.
#pragma once

#include <string>

#include "cpu/CPUDevice.h"
#include "framework/Test.h"
#include "hostapi/XmlObject.h"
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

// A processor device pinned to linear processor 0, built inside the platform in force.
class ProcessorFixture {
 public:
  ProcessorFixture();

  ComponentScope component;
  CPUDeviceLx32 device;
};
