// The processor must give infinity (or NaN) for +inf and for 1/0, zero for 1/inf and NaN for
// inf x 0. The operands are read through volatile storage, so the processor, not the compiler,
// does each division and multiplication; each result is traced as "result=%e".
#include "processor_tests/NCPUBoundaryTest.h"

#include <cmath>
#include <limits>

#include "Export.h"
#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<NCPUBoundaryTest> NCPUBoundaryTestClassRegistrar;

namespace {

void Trace(double result) { dbgprintf("result=%e\n", result); }

void Require(bool holds, double result) {
  if (holds) return;
  Trace(result);
  throw QvsError("Zero/infinity boundary", "", "");
}

}  // namespace

bool NCPUBoundaryTest::DoRun(XmlObject const&, std::ostringstream&) {
  volatile double one = 1.0;
  volatile double zero = 0.0;
  volatile double infinity = std::numeric_limits<double>::infinity();
  volatile double result = infinity;
  Trace(result);
  Trace(result);
  Require(std::isinf(result) || std::isnan(result), result);
  result = one / zero;
  Trace(result);
  Require(std::isinf(result) || std::isnan(result), result);
  result = one / infinity;
  Trace(result);
  Require(std::fpclassify(result) == FP_ZERO, result);
  result = infinity * result;
  Trace(result);
  Require(std::isnan(result), result);
  return true;
}
