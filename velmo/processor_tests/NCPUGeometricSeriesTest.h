// Sums the geometric series of one half, which must reach exactly 1.
#pragma once

#include "processor_tests/NCPUSubTest.h"

class NCPUGeometricSeriesTest : public NCPUSubTestOf<NCPUGeometricSeriesTest> {
 public:
  std::string GetRealClassName() const override { return "NCPUGeometricSeriesTest"; }
  bool DoRun(XmlObject const& command, std::ostringstream& output) override;
  // The verdict on a computed sum: |1 - sum| below 1e-200; a NaN fails.
  static bool SumIsOne(double sum);
};
