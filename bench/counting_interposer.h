// Counts, for the whole benchmark process, every allocation through the
// malloc family (operator new included: libstdc++'s goes through malloc) and
// every pthread_mutex_lock/trylock. The executable defines these functions
// and exports them, so a shim it loads binds to them too.
#pragma once

#include <atomic>

namespace variant_shim::bench {

extern std::atomic<long> gAllocationCount;
extern std::atomic<long> gLockCount;

}  // namespace variant_shim::bench
