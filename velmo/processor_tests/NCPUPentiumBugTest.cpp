// Divides 4195835 by 3145727 on the processor and multiplies back: a correct divider returns
// exactly 4195835 in double precision, the flawed one misses by about 256. Operands and results
// pass through volatile storage so that the processor divides at run time, rounded to double.
#include "processor_tests/NCPUPentiumBugTest.h"

#include "Export.h"
#include "hostapi/QvsError.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<NCPUPentiumBugTest> NCPUPentiumBugTestClassRegistrar;

namespace {

constexpr double kDividend = 4195835.0;
constexpr double kDivisor = 3145727.0;

}  // namespace

bool NCPUPentiumBugTest::MultipliesBack(double quotient) {
  volatile double divisor = kDivisor;
  volatile double product = quotient * divisor;
  return product == kDividend;
}

bool NCPUPentiumBugTest::DoRun(XmlObject const&, std::ostringstream&) {
  volatile double dividend = kDividend;
  volatile double divisor = kDivisor;
  volatile double quotient = dividend / divisor;
  if (MultipliesBack(quotient)) return true;
  throw QvsError("Pentium floating point bug", "", "");
}
