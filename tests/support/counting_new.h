// Every operator new of the program counted, and one made to fail: for the
// tests that hold a platform layer to freeing what it had allocated on a path
// that then fails. A program gets this by linking support/counting_new.cpp,
// which replaces the program's operator new and delete; only single-threaded
// tests may use it, as the counts are plain integers.
#pragma once

namespace variant_shim::test {

// The operator new that brings this to zero throws std::bad_alloc; each
// operator new counts it down while it is above zero. 0: none fails. Set it to
// N just before a call for its Nth allocation to fail; where it is still above
// zero afterwards, the call made fewer than N.
extern long gFailCountdown;

// Blocks of operator new not yet deleted.
long LiveNews();

}  // namespace variant_shim::test
