// How the Linux layer's entry points (its CoreFoundation operations and its
// own-bundle calls) keep exceptions from their callers: none passes, and a
// failure of any kind, std::bad_alloc included, gives the call's null result.
// The one exception that does pass is glibc's forced unwind of a cancelled
// thread (abi::__forced_unwind), raised at the cancellation points open, read
// and close: the thread must unwind to its end, and swallowing it aborts the
// process.
#pragma once

#include <cxxabi.h>

namespace variant_shim {

// `body()`, or the null value of its result type (null, false) where it
// throws. An entry point runs its body, a lambda, in this; the entry's code
// is meant to stay what a try block written in place gives, so this is always
// inlined, and a body that GCC declines to inline on its own (at -Os, one
// with a large stack frame) is marked __attribute__((always_inline)).
template <class Body>
[[gnu::always_inline]] inline auto NullOnFailure(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return {};
  }
}

}  // namespace variant_shim
