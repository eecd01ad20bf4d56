// The test host's part for Linux alone: loads by a name under /proc/self/fd,
// loader namespaces, neighbours whose memory cannot be read, and the lookup
// count.
//
// Loads by a name under /proc/self/fd:
//   load-fd=PATH       opens PATH and loads it as /proc/self/fd/N; becomes
//                      current
//   refd=PATH          opens PATH under that same N, in place of the file
//                      loaded
//   close-fd           closes N
//   load-memfd=PATH    copies PATH into a memfd and loads it as
//                      /proc/self/fd/N; becomes current
//   load-namespace=PATH  dlmopen(LM_ID_NEWLM, PATH, RTLD_LAZY), as a host that
//                      keeps each plug-in in a namespace of its own; becomes
//                      current
//   namespace=PATH     whether PATH is loaded in the current binary's
//                      namespace: "namespace same|not-loaded"
//
// A neighbour whose memory cannot be read (not current):
//   neighbour-unreadable=PATH  loads PATH and makes the page of its program
//                      headers and notes unreadable (PROT_NONE)
//   neighbour-truncated=PATH   loads PATH and truncates its file to nothing,
//                      so that a touch of its pages raises SIGBUS
//   An unreadable page is made readable again at exit, for a sanitizer's own
//   walk of the objects. A truncated file cannot be put back as it was: its
//   relocated pages went with it, and its destructors would crash. A host
//   with one ends with _exit(2) after its last line.
//
// The lookup count: each lookup of the Linux layer opens /proc/self/maps
// once, to read where its own code was mapped from (a lookup that asks more
// than once answers from its memo, linux/mapped_file.h); the host's own
// definitions of open below interpose, since the host executable exports
// them.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/test_host.h"

namespace {

std::atomic<int> gLookups{0};

using OpenProc = int (*)(const char*, int, ...);

// An address inside the host executable, to tell its own calls apart.
void HostMarker() {}

#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define VARIANT_SHIM_NOT_INSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef VARIANT_SHIM_NOT_INSTRUMENTED
#define VARIANT_SHIM_NOT_INSTRUMENTED
#endif

// Counts an open of /proc/self/maps made from outside this executable, then
// opens. Calls from this executable itself are not counted: a sanitizer
// runtime, linked into it, reads the maps for its own ends, ThreadSanitizer's
// before it has set itself up, which is why this must not be instrumented;
// and the host's own CoreFoundation layer (its "bundle=" command) is not a
// shim's lookup. The next definition is looked up every time: a
// function-local static's guard is not to be used before ThreadSanitizer is
// set up.
VARIANT_SHIM_NOT_INSTRUMENTED int CountedOpen(const char* name, const char* path, int flags, mode_t mode,
                                              void* caller) {
  const auto real = reinterpret_cast<OpenProc>(dlsym(RTLD_NEXT, name));
  if (path != nullptr && std::strcmp(path, "/proc/self/maps") == 0) {
    Dl_info from{};
    Dl_info self{};
    const bool fromHost = dladdr(caller, &from) != 0 && dladdr(reinterpret_cast<void*>(&HostMarker), &self) != 0 &&
                          from.dli_fbase == self.dli_fbase;
    if (!fromHost) gLookups.fetch_add(1);
  }
  return real(path, flags, mode);
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The descriptor that load-fd and load-memfd loaded through.
int gLoadFd = -1;

void LoadByDescriptor(int fd) {
  if (fd < 0) {
    std::printf("open failed\n");
    std::exit(2);
  }
  gLoadFd = fd;
  std::string error;
  const bool loaded = variant_shim::test_host::LoadCurrent("/proc/self/fd/" + std::to_string(fd), error);
  variant_shim::test_host::ReportLoad(loaded, error);
}

int MemfdCopyOf(const std::string& path) {
  const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  const int to = memfd_create("shim", MFD_CLOEXEC);
  if (from < 0 || to < 0 || fstat(from, &info) != 0 ||
      sendfile(to, from, nullptr, static_cast<std::size_t>(info.st_size)) != info.st_size) {
    std::printf("memfd copy failed\n");
    std::exit(2);
  }
  close(from);
  return to;
}

void Refd(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && dup2(fd, gLoadFd) == gLoadFd;
  if (fd >= 0) close(fd);
  std::printf("refd %s\n", ok ? "ok" : "failed");
}

void LoadInNamespace(const std::string& path) {
  void* const handle = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    std::printf("load failed: %s\n", dlerror());
    std::exit(2);
  }
  variant_shim::test_host::SetCurrentHandle(handle);
  std::printf("load ok\n");
}

void InCurrentNamespace(const std::string& path) {
  void* const current = variant_shim::test_host::CurrentHandle();
  Lmid_t namespaceId = 0;
  void* opened = nullptr;
  if (current != nullptr && dlinfo(current, RTLD_DI_LMID, &namespaceId) == 0) {
    opened = dlmopen(namespaceId, path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  }
  std::printf("namespace %s\n", opened != nullptr ? "same" : "not-loaded");
  if (opened != nullptr) dlclose(opened);
}

// The pages the neighbour-unreadable command made unreadable, given back at
// exit; whether a neighbour's file was truncated.
std::vector<void*>* gUnreadablePages = nullptr;
bool gTruncatedNeighbour = false;

void RestoreUnreadablePages() {
  for (void* page : *gUnreadablePages) mprotect(page, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ);
}

void LoadNeighbour(const std::string& path, bool truncated) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  struct link_map* map = nullptr;
  Dl_info info{};
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      dladdr(map->l_ld, &info) == 0 || info.dli_fbase == nullptr) {
    std::printf("neighbour failed\n");
    std::exit(2);
  }
  bool ok = false;
  if (truncated) {
    ok = truncate(path.c_str(), 0) == 0;
    gTruncatedNeighbour = true;
  } else {
    if (gUnreadablePages == nullptr) {
      gUnreadablePages = new std::vector<void*>();
      std::atexit(RestoreUnreadablePages);
    }
    ok = mprotect(info.dli_fbase, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE) == 0;
    if (ok) gUnreadablePages->push_back(info.dli_fbase);
  }
  std::printf("neighbour %s\n", ok ? "ok" : "failed");
}

}  // namespace

std::string variant_shim::test_host::LookupCount() { return std::to_string(gLookups.load()); }

std::size_t variant_shim::test_host::HeapInUse() { return mallinfo2().uordblks; }

std::vector<variant_shim::test_host::Command> variant_shim::test_host::PlatformCommands() {
  return {
      {"load-fd", [](const std::string& path) { LoadByDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }},
      {"load-memfd", [](const std::string& path) { LoadByDescriptor(MemfdCopyOf(path)); }},
      {"refd", Refd},
      {"close-fd", [](const std::string&) { std::printf("close-fd %s\n", close(gLoadFd) == 0 ? "ok" : "failed"); }},
      {"load-namespace", LoadInNamespace},
      {"namespace", InCurrentNamespace},
      {"neighbour-unreadable", [](const std::string& path) { LoadNeighbour(path, false); }},
      {"neighbour-truncated", [](const std::string& path) { LoadNeighbour(path, true); }},
  };
}

void variant_shim::test_host::AfterLastLine() {
  if (gTruncatedNeighbour) {
    std::fflush(stdout);
    _exit(0);
  }
}

extern "C" [[gnu::visibility("default")]] VARIANT_SHIM_NOT_INSTRUMENTED int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return CountedOpen("open", path, flags, mode, __builtin_return_address(0));
}

extern "C" [[gnu::visibility("default")]] VARIANT_SHIM_NOT_INSTRUMENTED int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return CountedOpen("open64", path, flags, mode, __builtin_return_address(0));
}
