// Thread cancellation unwinds the stack with a forced unwind that has no exception object, so the
// handler that lets it pass binds its reference to null; the undefined-behaviour checker would
// report that binding in every function holding such a handler.
#pragma once

#include <cxxabi.h>

#define LETS_FORCED_UNWIND_PASS __attribute__((no_sanitize("null")))
