// The check named after the flawed divider of early Pentium processors.
#pragma once

#include "processor_tests/NCPUSubTest.h"

class NCPUPentiumBugTest : public NCPUSubTestOf<NCPUPentiumBugTest> {
 public:
  std::string GetRealClassName() const override { return "NCPUPentiumBugTest"; }
  bool DoRun(XmlObject const& command, std::ostringstream& output) override;
  // The verdict on a computed quotient of 4195835 by 3145727: multiplied back, it gives the
  // dividend exactly.
  static bool MultipliesBack(double quotient);
};
