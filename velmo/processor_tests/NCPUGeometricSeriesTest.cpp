// s = sum of 0.5^i for i = 1..999, each power formed by repeated squaring (exact) and s rounded to
// double after each addition (volatile storage keeps the x87 from carrying extra precision). From
// i = 54 on the sum rounds to 1.0, so a correct adder ends at exactly 1.
#include "processor_tests/NCPUGeometricSeriesTest.h"

#include <cmath>

#include "Export.h"
#include "hostapi/QvsError.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<NCPUGeometricSeriesTest> NCPUGeometricSeriesTestClassRegistrar;

namespace {

double Power(double base, unsigned int exponent) {
  volatile double result = 1.0;
  volatile double square = base;
  for (; exponent > 0; exponent >>= 1) {
    if (exponent & 1u) result = result * square;
    square = square * square;
  }
  return result;
}

}  // namespace

bool NCPUGeometricSeriesTest::SumIsOne(double sum) { return std::fabs(1.0 - sum) < 1e-200; }

bool NCPUGeometricSeriesTest::DoRun(XmlObject const&, std::ostringstream&) {
  volatile double sum = 0.0;
  for (unsigned int i = 1; i <= 999; ++i) sum = sum + Power(0.5, i);
  if (SumIsOne(sum)) return true;
  throw QvsError("Coprocessor geometric test err", "", "");
}
