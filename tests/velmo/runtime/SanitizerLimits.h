#pragma once

#include <gtest/gtest.h>

// AddressSanitizer's i386 run-time aborts in its own checks while a cancelled thread unwinds, so
// cancellation is proved by the plain build and the race detectors instead.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_CANCELLATION_UNDER_ASAN() \
  GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread on i386"
#else
#define SKIP_CANCELLATION_UNDER_ASAN() static_cast<void>(0)
#endif
