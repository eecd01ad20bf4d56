// Mach-O, for this machine's own slice: the portable reader
// (exports_macho.h) with this process's CPU type.

#include <iterator>

#include "tools/probe/exports.h"
#include "tools/probe/exports_macho.h"
#include "variant_shim_exports.h"

namespace variant_shim::probe {
namespace {

#if defined(__arm64__) || defined(__aarch64__)
constexpr std::uint32_t kOwnCpu = kMachOCpuArm64;
#else
constexpr std::uint32_t kOwnCpu = kMachOCpuX86_64;
#endif

}  // namespace

const char kBinaryFormat[] = "a Mach-O bundle";

const std::vector<std::string>& ShimEntries() {
  static const std::vector<std::string> entries(std::begin(kShimExports), std::end(kShimExports));
  return entries;
}

bool HasBinaryMagic(const std::string& path) { return HasMachOMagic(path); }

std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  return MachOExportedFunctions(path, kOwnCpu);
}

}  // namespace variant_shim::probe
