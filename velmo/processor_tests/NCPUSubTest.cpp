// The subtests keep no fields, so their persistent form is their class name alone.
#include "processor_tests/NCPUSubTest.h"

void NCPUSubTest::ReadAndWrite(ptstream&, direction, unsigned int) {}
