// Counts what this process reads from /proc: the bytes that read(), pread()
// and readlink() hand back from descriptors and paths under /proc, the opens
// of such paths and the ioctls on their descriptors. The executable defines
// open, read, ioctl and their kin and exports them, so a shim it loads binds
// to them. Counting is for the thread that started it, between Start and
// Stop; the descriptors are followed at all times.
#pragma once

namespace variant_shim::bench {

struct ProcReads {
  long long bytes = 0;    // returned by read, pread and readlink
  long opens = 0;         // of paths under /proc
  long ioctls = 0;        // on descriptors opened under /proc
  long ioctlAnswers = 0;  // of those, the ones that succeeded
};

void StartCountingProcReads();
ProcReads StopCountingProcReads();

// Where set, every ioctl on a descriptor opened under /proc fails with
// ENOTTY, as on a kernel before Linux 6.11, whose /proc/<pid>/maps has no
// ioctl at all (PROCMAP_QUERY came with 6.11): a lookup then reads the maps
// file's text.
void RefuseProcIoctls(bool refuse);

}  // namespace variant_shim::bench
