// Where the running shim's code lies, on Linux (platform/own_bundle.h).
//
// The ground truth is the file the loader opened for the object that holds
// the code, under the name the loader recorded for it when it loaded it, and
// identified by device and inode. A bundle holds that code when its executable
// is that very file, whatever names lead to either. The working directory at
// the time of the lookup plays no part: a host may have changed it since.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/bundle_layout.h"
#include "platform/own_bundle.h"

namespace {

using variant_shim::FileIdentity;

// The path of the file mapped at `address`, as the kernel records it for the
// mapping (absolute, links resolved), from /proc/self/maps; nothing where that
// cannot be read or lists no file there.
std::optional<std::string> MappedFileAt(const void* address) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string maps;
  char chunk[1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    maps.append(chunk, static_cast<std::size_t>(got));
  }
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t line = 0; line < maps.size();) {
    const std::size_t end = std::min(maps.find('\n', line), maps.size());
    const std::string entry = maps.substr(line, end - line);
    line = end + 1;
    // start-end perms offset device inode path
    std::uintptr_t start = 0;
    std::uintptr_t stop = 0;
    int pathAt = 0;
    if (std::sscanf(entry.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &stop, &pathAt) < 2 ||
        pathAt == 0 || at < start || at >= stop) {
      continue;
    }
    if (entry[static_cast<std::size_t>(pathAt)] != '/') return std::nullopt;
    return entry.substr(static_cast<std::size_t>(pathAt));
  }
  return std::nullopt;
}

// The absolute name of the object that holds `code`, as it was loaded. An
// object loaded under an absolute name keeps it in its link map. For one
// loaded under a relative name the loader recorded no absolute name that can
// be read safely (its origin, through dlinfo, is copied without a bound, and
// may be longer than any buffer), so the mapping's own path stands in: the
// file itself, with links resolved.
std::optional<std::string> LoadedNameOfCode(const void* code) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (::dladdr1(code, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr ||
      map->l_name == nullptr || map->l_name[0] == '\0') {
    return std::nullopt;
  }
  if (map->l_name[0] == '/') return std::string(map->l_name);
  return MappedFileAt(code);
}

struct CodeFile {
  std::string name;
  FileIdentity identity;
};

std::optional<CodeFile> CodeFileOf(const void* code) {
  std::optional<std::string> name = LoadedNameOfCode(code);
  if (!name) return std::nullopt;
  const std::optional<FileIdentity> identity = variant_shim::IdentityOfFile(name->c_str());
  if (!identity) return std::nullopt;
  return CodeFile{std::move(*name), *identity};
}

// The folder of `bundle`, through the same calls the lookup makes.
std::optional<std::string> FolderOf(CFBundleRef bundle) {
  CFURLRef url = CFBundleCopyBundleURL(bundle);
  if (url == nullptr) return std::nullopt;
  const std::unique_ptr<const void, decltype(&CFRelease)> owner(url, &CFRelease);
  std::string folder(PATH_MAX, '\0');
  if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(&folder[0]),
                                        static_cast<CFIndex>(folder.size()))) {
    return std::nullopt;
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

}  // namespace

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    const std::optional<CodeFile> file = CodeFileOf(code);
    if (!file) return false;
    const std::optional<std::string> folder = FolderOf(bundle);
    return folder && BundleExecutableIs(*folder, file->identity);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must unwind; it cannot be made a failure
  } catch (...) {
    return false;
  }
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  try {
    const std::optional<CodeFile> file = CodeFileOf(code);
    if (!file) return nullptr;
    const std::optional<std::string> folder = BundleFolderHoldingFile(file->name, file->identity);
    if (!folder) return nullptr;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(folder->data()), static_cast<CFIndex>(folder->size()),
        true);
    if (url == nullptr) return nullptr;
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return nullptr;
  }
}
