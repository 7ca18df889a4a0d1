// Divides 4195835 by 3145727 on the processor and multiplies back: a correct divider returns
// exactly 4195835 in double precision, the flawed one misses by about 256. Operands and results
// pass through volatile storage so that the processor divides at run time, rounded to double.
#include "processor_tests/NCPUPentiumBugTest.h"

#include "Export.h"
#include "hostapi/QvsError.h"
#include "persistence/ClassRegistrar.h"

VELMO_EXPORT ClassRegistrar<NCPUPentiumBugTest> NCPUPentiumBugTestClassRegistrar;

bool NCPUPentiumBugTest::DoRun(XmlObject const&, std::ostringstream&) {
  volatile double dividend = 4195835.0;
  volatile double divisor = 3145727.0;
  volatile double quotient = dividend / divisor;
  volatile double product = quotient * divisor;
  if (product == 4195835.0) return true;
  throw QvsError("Pentium floating point bug", "", "");
}
