// The three floating-point subtests on this processor: each passes without touching the output,
// the boundary check traces its five results, and the division check's verdict on a quotient off by
// 256 and the geometric check's on a sum that a flawed adder would leave short of one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "processor_tests/DebugCapture.h"
#include "processor_tests/NCPUBoundaryTest.h"
#include "processor_tests/NCPUGeometricSeriesTest.h"
#include "processor_tests/NCPUPentiumBugTest.h"

namespace {

TEST(FloatingPointSubtests, AllPassOnThisProcessorAndWriteNoOutput) {
  const std::unique_ptr<NCPUSubTest> subtests[] = {std::make_unique<NCPUBoundaryTest>(),
                                                   std::make_unique<NCPUPentiumBugTest>(),
                                                   std::make_unique<NCPUGeometricSeriesTest>()};
  for (const auto& subtest : subtests) {
    std::ostringstream output;
    EXPECT_TRUE(subtest->DoRun(XmlObject("<runTest/>"), output)) << subtest->GetRealClassName();
    EXPECT_EQ(output.str(), "");
    std::unique_ptr<Persistent> copy(subtest->CreateCopy());
    EXPECT_EQ(copy->GetRealClassName(), subtest->GetRealClassName());
  }
}

TEST(FloatingPointSubtests, BoundaryCheckTracesThreeInfinitiesAZeroAndANaN) {
  NCPUBoundaryTest test;
  std::ostringstream output;
  DebugCapture debug;
  ASSERT_TRUE(test.DoRun(XmlObject("<runTest/>"), output));
  EXPECT_EQ(debug.Text(), "result=inf\nresult=inf\nresult=inf\nresult=0.000000e+00\nresult=-nan\n");
}

TEST(FloatingPointSubtests, GeometricVerdictNeedsTheSumToReachOne) {
  EXPECT_TRUE(NCPUGeometricSeriesTest::SumIsOne(1.0));
  EXPECT_FALSE(NCPUGeometricSeriesTest::SumIsOne(1.0 - std::ldexp(1.0, -53)))
      << "an adder that stops at 1 - 2^-53";
  EXPECT_FALSE(NCPUGeometricSeriesTest::SumIsOne(std::numeric_limits<double>::quiet_NaN()));
}

TEST(FloatingPointSubtests, DivisionVerdictNeedsTheQuotientToMultiplyBack) {
  volatile double dividend = 4195835.0;
  volatile double divisor = 3145727.0;
  EXPECT_TRUE(NCPUPentiumBugTest::MultipliesBack(dividend / divisor));
  // The flawed divider's quotient: multiplied back, 256 short of the dividend.
  volatile double flawed = 4195579.0;
  EXPECT_FALSE(NCPUPentiumBugTest::MultipliesBack(flawed / divisor));
}

}  // namespace
