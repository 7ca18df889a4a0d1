// Checks division by zero, division by infinity and the product of infinity and zero.
#pragma once

#include "processor_tests/NCPUSubTest.h"

class NCPUBoundaryTest : public NCPUSubTestOf<NCPUBoundaryTest> {
 public:
  std::string GetRealClassName() const override { return "NCPUBoundaryTest"; }
  bool DoRun(XmlObject const& command, std::ostringstream& output) override;
};
