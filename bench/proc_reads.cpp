/*
 * Stands in for the C library's open, close, read, readlink and ioctl calls, passing them on to
 * the next definition and noting those that concern /proc. The open wrappers mark the returned
 * descriptor in a table, the read and ioctl wrappers look the mark up, and close clears it. Marks
 * are kept for all threads at all times, while the totals in gReads grow only in the thread that
 * called StartCountingProcReads.
 */
#include "proc_reads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "bench/next_definition.h"

namespace variant_shim::bench {
namespace {

// Descriptors opened under /proc and not closed since. A process of the sweep
// holds few descriptors at once; one beyond the table is not followed, and is
// counted as a miss that makes the sample fail.
constexpr int kDescriptors = 1 << 16;
std::atomic<bool> gProcDescriptor[kDescriptors];
std::atomic<bool> gUnfollowed{false};

std::atomic<bool> gCounting{false};
std::atomic<bool> gRefuseIoctls{false};
pthread_t gCountingThread;
ProcReads gReads;

// gCounting is tested first: its acquire load pairs with the release store in
// StartCountingProcReads, so gCountingThread is set by the time it is read. As this lets a single
// thread through, gReads needs no atomics, provided Start and Stop are called in that same thread.
bool Counting() { return gCounting.load(std::memory_order_acquire) && pthread_equal(gCountingThread, pthread_self()); }

// The test is on the text alone: "/proc/self/maps" matches, while "/proc" itself, a relative path
// or a symlink leading there does not.
bool UnderProc(const char* path) { return path != nullptr && std::strncmp(path, "/proc/", 6) == 0; }

bool IsProcDescriptor(int fd) {
  return fd >= 0 && fd < kDescriptors && gProcDescriptor[fd].load(std::memory_order_relaxed);
}

// A failed open changes nothing. Storing false for other files matters too: a number that is
// reused loses any mark its earlier file left.
void Opened(int fd, bool underProc) {
  if (fd < 0) return;
  if (fd >= kDescriptors) {
    if (underProc) gUnfollowed.store(true);
    return;
  }
  gProcDescriptor[fd].store(underProc, std::memory_order_relaxed);
  if (underProc && Counting()) ++gReads.opens;
}

// A result of -1 on failure or 0 at end of file adds nothing.
void Read(bool fromProc, ssize_t got) {
  if (fromProc && got > 0 && Counting()) gReads.bytes += got;
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using CloseFunction = int (*)(int);
using ReadFunction = ssize_t (*)(int, void*, std::size_t);
using PreadFunction = ssize_t (*)(int, void*, std::size_t, off_t);
using ReadLinkFunction = ssize_t (*)(const char*, char*, std::size_t);
using ReadLinkAtFunction = ssize_t (*)(int, const char*, char*, std::size_t);
using IoctlFunction = int (*)(int, unsigned long, ...);

// Each name has its own cache, since NextDefinition keeps what it found first: with a shared slot,
// open64 would go to open if that was called earlier.
std::atomic<OpenFunction> gOpen{nullptr}, gOpen64{nullptr};
std::atomic<OpenAtFunction> gOpenAt{nullptr}, gOpenAt64{nullptr};
std::atomic<CloseFunction> gClose{nullptr};
std::atomic<ReadFunction> gRead{nullptr};
std::atomic<PreadFunction> gPread{nullptr}, gPread64{nullptr};
std::atomic<ReadLinkFunction> gReadLink{nullptr};
std::atomic<ReadLinkAtFunction> gReadLinkAt{nullptr};
std::atomic<IoctlFunction> gIoctl{nullptr};

// The mode argument exists only where the flags create a file.
mode_t ModeOf(int flags, va_list args) {
  // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared: a plain O_DIRECTORY
  // open passes no mode, and reading one would be undefined.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// A path relative to a descriptor opened under /proc lies under /proc too.
bool UnderProcAt(int dirfd, const char* path) {
  // With dirfd opened on /proc/self, "maps" counts and "/etc/hosts" does not, as an absolute path
  // ignores dirfd. AT_FDCWD is negative, so it is never taken for a marked descriptor.
  return UnderProc(path) || (path != nullptr && path[0] != '/' && IsProcDescriptor(dirfd));
}

}  // namespace

void StartCountingProcReads() {
  gReads = ProcReads{};
  gCountingThread = pthread_self();
  gCounting.store(true, std::memory_order_release);
}

ProcReads StopCountingProcReads() {
  gCounting.store(false, std::memory_order_release);
  // gUnfollowed is never reset: once a /proc descriptor has fallen beyond the table, this and
  // later calls report -1 opens.
  if (gUnfollowed.load()) gReads.opens = -1;
  return gReads;
}

void RefuseProcIoctls(bool refuse) { gRefuseIoctls.store(refuse); }

}  // namespace variant_shim::bench

using namespace variant_shim::bench;

// Exported whatever the build's default visibility: the shim must bind to
// these, not to glibc's.
#pragma GCC visibility push(default)
extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NextDefinition("open", gOpen)(path, flags, mode);
  Opened(fd, UnderProc(path));
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NextDefinition("open64", gOpen64)(path, flags, mode);
  Opened(fd, UnderProc(path));
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NextDefinition("openat", gOpenAt)(dirfd, path, flags, mode);
  Opened(fd, UnderProcAt(dirfd, path));
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NextDefinition("openat64", gOpenAt64)(dirfd, path, flags, mode);
  Opened(fd, UnderProcAt(dirfd, path));
  return fd;
}

int close(int fd) {
  // The mark is cleared before the descriptor is closed: after that, the number can go to an open
  // in another thread, whose fresh mark a late store would wipe out.
  if (fd >= 0 && fd < kDescriptors) gProcDescriptor[fd].store(false, std::memory_order_relaxed);
  return NextDefinition("close", gClose)(fd);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  const ssize_t got = NextDefinition("read", gRead)(fd, buffer, size);
  Read(IsProcDescriptor(fd), got);
  return got;
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  const ssize_t got = NextDefinition("pread", gPread)(fd, buffer, size, offset);
  Read(IsProcDescriptor(fd), got);
  return got;
}

ssize_t pread64(int fd, void* buffer, std::size_t size, off_t offset) {
  const ssize_t got = NextDefinition("pread64", gPread64)(fd, buffer, size, offset);
  Read(IsProcDescriptor(fd), got);
  return got;
}

ssize_t readlink(const char* path, char* buffer, std::size_t size) noexcept {
  const ssize_t got = NextDefinition("readlink", gReadLink)(path, buffer, size);
  Read(UnderProc(path), got);
  return got;
}

ssize_t readlinkat(int dirfd, const char* path, char* buffer, std::size_t size) noexcept {
  const ssize_t got = NextDefinition("readlinkat", gReadLinkAt)(dirfd, path, buffer, size);
  Read(UnderProcAt(dirfd, path), got);
  return got;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const bool proc = IsProcDescriptor(fd);
  // Refusal holds for every thread and skips the next ioctl; the counting thread's attempt is
  // still added to ioctls, but not to ioctlAnswers.
  if (proc && gRefuseIoctls.load()) {
    if (Counting()) ++gReads.ioctls;
    errno = ENOTTY;
    return -1;
  }
  const int result = NextDefinition("ioctl", gIoctl)(fd, request, argument);
  if (proc && Counting()) {
    ++gReads.ioctls;
    if (result == 0) ++gReads.ioctlAnswers;
  }
  return result;
}

}  // extern "C"
#pragma GCC visibility pop
