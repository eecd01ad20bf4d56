// What the POSIX load's child (posix/child.cpp) needs of one system:
// linux/child_system.cpp, apple/child_system.cpp. OwnExecutable (child.h)
// is each system's as well.
#pragma once

namespace variant_shim::probe {

// Before a child starts: where the system allows it, the processes that
// the child's processes leave behind, a helper that left the child's process
// group (setsid) among them, become the probe's own children when their
// parent ends, instead of init's, so that EndOrphans reaches them.
void KeepOrphansInReach();

// After a child has been reaped: ends and reaps every process that
// KeepOrphansInReach brought to the probe. The probe starts no other
// process, so each is what a plug-in left behind.
void EndOrphans();

}  // namespace variant_shim::probe
