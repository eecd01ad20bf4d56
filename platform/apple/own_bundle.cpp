// Where the running shim's code lies, on Apple (platform/own_bundle.h).
//
// The ground truth is the file that dyld mapped for the image holding the
// code, identified by the device and inode of the vnode behind the mapping,
// as the kernel gives them (mapped_region.h): not the file a name leads to at
// the first call, since an install may have been renamed away and another put
// in its place since the load. A bundle holds that code when its executable,
// as CoreFoundation names it, is that very file.
//
// The name its bundle is looked for by is the path dyld recorded for the
// image (dladdr), which the identity then confirms or refuses. From macOS 12
// on dyld records the path the kernel gives for the opened file, links
// resolved, so a shim reached through a linked folder is its target's; macOS
// 11 and earlier keep the path as given to dlopen. A relative recorded path
// would be read against whatever working directory the host has by then, so
// the mapping's own current path stands in for it. The layout is
// bundle_layout.h's.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/apple/bundle_layout.h"
#include "platform/apple/mapped_region.h"
#include "platform/lookup_in_progress.h"
#include "platform/own_bundle.h"
#include "platform/posix/stat_identity.h"

namespace {

// The identity of the file mapped at `code`, in this process, and its
// current path; nothing where no region holds the address or no file backs
// it. May throw std::bad_alloc.
std::optional<variant_shim::FileIdentity> MappedFileAt(const void* code, std::string& currentPath) {
  // On the heap: a first call may run on a small stack, and CoreFoundation
  // needs what there is of it.
  const auto record = std::make_unique<variant_shim::apple::RegionWithPath>();
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(code));
  if (proc_pidinfo(getpid(), variant_shim::apple::kRegionPathInfo, address, record.get(),
                   static_cast<int>(sizeof *record)) != static_cast<int>(sizeof *record)) {
    return std::nullopt;
  }
  // Where no region holds the address, the kernel describes the next one.
  const variant_shim::apple::Region& region = record->region;
  if (address < region.address || address - region.address >= region.size) return std::nullopt;
  const variant_shim::apple::VnodeStat& file = record->vnode.stat;
  if (file.inode == 0) return std::nullopt;  // anonymous memory, or a vnode gone since
  record->vnode.path[sizeof record->vnode.path - 1] = '\0';
  currentPath = record->vnode.path;
  // The kernel gives the device as the 32 bits of stat(2)'s st_dev, a signed
  // dev_t that an identity widens with its sign: made as stat(2)'s are, the
  // two compare equal exactly where their 32 bits do.
  struct stat info {};
  info.st_dev = static_cast<dev_t>(file.device);
  info.st_ino = static_cast<ino_t>(file.inode);
  return variant_shim::IdentityOfStat(info);
}

// The file dyld mapped for the image that holds `code`, and the name to find
// its bundle by: the path dyld recorded for the image where it is absolute,
// else the mapping's current path. False where either cannot be had.
bool CodeFile(const void* code, std::string& name, variant_shim::FileIdentity& identity) {
  Dl_info info{};
  if (::dladdr(code, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return false;
  std::string currentPath;
  const std::optional<variant_shim::FileIdentity> file = MappedFileAt(code, currentPath);
  if (!file) return false;
  name = info.dli_fname[0] == '/' ? std::string(info.dli_fname) : currentPath;
  if (name.empty()) return false;
  identity = *file;
  return true;
}

}  // namespace

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    std::string name;
    FileIdentity file;
    return CodeFile(code, name, file) && BundleExecutableIs(bundle, file);
  } catch (...) {
    return false;
  }
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  try {
    std::string name;
    FileIdentity file;
    if (!CodeFile(code, name, file)) return nullptr;
    return CreateBundleHoldingFile(name, file);
  } catch (...) {
    return nullptr;
  }
}

// CoreFoundation owns the bundle records here, and nothing of ours frees one
// at unload: a lookup has nothing to claim.
variant_shim::LookupInProgress::LookupInProgress() noexcept = default;
variant_shim::LookupInProgress::~LookupInProgress() = default;
