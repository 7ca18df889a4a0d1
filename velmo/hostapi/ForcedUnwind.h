// Thread cancellation unwinds the stack with a forced unwind (abi::__forced_unwind), which every
// handler of both libraries must let pass: a `catch (...)` that swallows it aborts the process
// ("exception not rethrown"), and so does a noexcept function it reaches. The rule: a function that
// catches everything rethrows abi::__forced_unwind first and carries LETS_FORCED_UNWIND_PASS, or
// uses UnlessForcedUnwind.
#pragma once

#include <cxxabi.h>

// The forced unwind has no exception object, so the handler that lets it pass binds its reference
// to null; the undefined-behaviour checker would report that binding in every such function.
#define LETS_FORCED_UNWIND_PASS __attribute__((no_sanitize("null")))

// The result of `body`, or of `fallback` when `body` raises anything but a forced unwind.
template <typename Body, typename Fallback>
LETS_FORCED_UNWIND_PASS auto UnlessForcedUnwind(Body&& body, Fallback&& fallback)
    -> decltype(body()) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return fallback();
  }
}
