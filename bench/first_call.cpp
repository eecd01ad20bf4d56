// One fresh-process sample of the first call. Usage:
//
//   variant-shim-bench-first-call shim|direct <extra objects to load>
//
// "shim":   dlopen(shim), dlsym("VSTPluginMain"), the first call, which looks
//           up and loads the main plug-in: what a host does with the shim.
// "direct": dlopen(main), dlsym("QVPluginMain"), one call: the least a host
//           can do to reach the main plug-in.
//
// Both first load the given number of extra shared objects, as a busy host
// holds. The process prints, one "key value" a line:
//   ns         the time from before dlopen to after the call, in this process
//   rss        resident bytes of the whole process after the call
//   rss_shim   resident bytes of the shim's mappings (0 in "direct")
//   rss_main   resident bytes of the main plug-in's mappings
//   private    private dirty bytes of the whole process, as its anonymous
//              pages (memory no other process can share: heap, stack,
//              relocated data)
//   heap       bytes in use on the malloc heap after the call
//   map <bytes> <name>   resident bytes by mapped file ("[anon]" for none)
// and exits 0 only when the call handed back the main plug-in's Mono record.

#include <dlfcn.h>
#include <malloc.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "bench/fixture_effect.h"
#include "bench_paths.h"

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Resident {
  long long total = 0;
  long long shim = 0;
  long long main = 0;
  long long privateDirty = 0;
  std::map<std::string, long long> byName;
};

// The mapped file's name: what follows the inode field of a mapping header.
std::string MappingName(const std::string& header) {
  std::size_t pos = 0;
  for (int field = 0; field < 5 && pos != std::string::npos; ++field) {
    pos = header.find_first_not_of(' ', pos);
    pos = pos == std::string::npos ? pos : header.find(' ', pos);
  }
  if (pos == std::string::npos) return "[anon]";
  pos = header.find_first_not_of(' ', pos);
  return pos == std::string::npos ? "[anon]" : header.substr(pos);
}

// Sums the Rss lines of /proc/self/smaps, overall and for the mappings of
// the two fixture files (matched by their full path at the end of the line).
Resident ReadResident() {
  Resident r;
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return r;
  char line[4096];
  long long* current = nullptr;
  long long* named = nullptr;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    long long kib = 0;
    if (std::sscanf(line, "Rss: %lld kB", &kib) == 1) {
      r.total += kib * 1024;
      if (current != nullptr) *current += kib * 1024;
      if (named != nullptr) *named += kib * 1024;
      continue;
    }
    // Anonymous, not Private_Dirty: smaps counts a file's page-cache pages
    // that are not yet written back (a shim just linked, for minutes after
    // the build) as dirty, though every process shares them. The anonymous
    // pages are the private dirty memory proper: heap, stack and the copied
    // pages of relocated data.
    if (std::sscanf(line, "Anonymous: %lld kB", &kib) == 1) {
      r.privateDirty += kib * 1024;
      continue;
    }
    // A mapping header starts with a hexadecimal address range.
    const char* dash = std::strchr(line, '-');
    if (dash == nullptr || dash == line || std::strchr(line, ':') == nullptr) continue;
    bool header = true;
    for (const char* p = line; p < dash; ++p) header = header && std::isxdigit(static_cast<unsigned char>(*p));
    if (!header) continue;
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto endsWith = [&text](const char* path) {
      const std::size_t n = std::strlen(path);
      return text.size() >= n && text.compare(text.size() - n, n, path) == 0;
    };
    named = &r.byName[MappingName(text)];
    current = endsWith(kBenchShimPath) ? &r.shim : endsWith(kBenchMainPath) ? &r.main : nullptr;
  }
  std::fclose(smaps);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool viaShim = argc == 3 && std::strcmp(argv[1], "shim") == 0;
  if (argc != 3 || (!viaShim && std::strcmp(argv[1], "direct") != 0)) {
    std::fprintf(stderr, "usage: %s shim|direct <extra objects>\n", argv[0]);
    return 2;
  }
  const int extras = std::atoi(argv[2]);
  for (int i = 0; i < extras; ++i) {
    const std::string path = std::string(kBenchExtraDir) + "/libbench_extra_" + std::to_string(i) + ".so";
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      return 1;
    }
  }

  const long long start = NowNs();
  void* effect = nullptr;
  if (viaShim) {
    void* shim = dlopen(kBenchShimPath, RTLD_NOW | RTLD_LOCAL);
    auto* entry = shim == nullptr ? nullptr : reinterpret_cast<void* (*)(void*)>(dlsym(shim, "VSTPluginMain"));
    if (entry != nullptr) effect = entry(nullptr);
  } else {
    void* main = dlopen(kBenchMainPath, RTLD_NOW | RTLD_LOCAL);
    auto* entry =
        main == nullptr ? nullptr : reinterpret_cast<void* (*)(void*, std::uint32_t)>(dlsym(main, "QVPluginMain"));
    if (entry != nullptr) effect = entry(nullptr, 1);
  }
  const long long elapsed = NowNs() - start;

  const auto* record = static_cast<const BenchEffect*>(effect);
  if (record == nullptr || record->magic != kBenchEffectMagic || record->flags != 1) {
    std::fprintf(stderr, "the %s call did not reach the main plug-in's Mono record\n", argv[1]);
    return 1;
  }
  const Resident resident = ReadResident();
  const struct mallinfo2 heap = mallinfo2();
  std::printf("ns %lld\nrss %lld\nrss_shim %lld\nrss_main %lld\nprivate %lld\nheap %zu\n", elapsed, resident.total,
              resident.shim, resident.main, resident.privateDirty, heap.uordblks);
  for (const auto& [name, bytes] : resident.byName) std::printf("map %lld %s\n", bytes, name.c_str());
  return 0;
}
