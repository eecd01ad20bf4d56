// Where the running shim's code lies, on Linux (platform/own_bundle.h).
//
// The ground truth is the file that the loader mapped for the object that
// holds the code, identified by device and inode (linux/mapped_file.h): not
// the file a name leads to at the first call, since a host's link may have
// been pointed elsewhere since the load, a /proc/self/fd/N name reused, or an
// install renamed away and another put in its place. A bundle holds that code
// when its executable is that very file, whatever names lead to either. The
// names tried are those that led to the file: the name the loader recorded
// for an absolute load, or, for a relative one, the mapping's current path.
// The working directory at the time of the lookup plays no part: a host may
// have changed it since.

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bundle_layout.h"
#include "platform/linux/bundle_records.h"
#include "platform/linux/file_bundles.h"
#include "platform/linux/loaded_object.h"
#include "platform/linux/mapped_file.h"
#include "platform/linux/null_on_failure.h"
#include "platform/own_bundle.h"

namespace {

using variant_shim::MappedFile;

// The names that may lead to the bundle of the object that holds `code`,
// mapped as `mapped`, and that object, into `object`. An object loaded under
// an absolute name keeps it in its link map. For one loaded under a relative
// name the loader recorded no absolute name that can be read safely (its
// origin, through dlinfo, is copied without a bound, and may be longer than
// any buffer), so the mapping's own path stands in: the file itself, with
// links resolved. Nothing where the loader knows no object there.
std::optional<std::vector<std::string>> NamesOfCode(const void* code, MappedFile& mapped,
                                                    variant_shim::LoadedObject& object) {
  const std::optional<variant_shim::LoadedObject> found = variant_shim::ObjectHolding(code);
  if (!found || found->map->l_name == nullptr || found->map->l_name[0] == '\0') return std::nullopt;
  object = *found;
  if (object.map->l_name[0] == '/') return std::vector<std::string>{object.map->l_name};
  return std::move(mapped.names);
}

}  // namespace

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  return variant_shim::NullOnFailure([&]() -> bool {
    const std::optional<MappedFile> file = MappedFileAt(code);
    if (!file) return false;
    // The own bundle's executable is the file that holds the code whatever
    // an unreadable Info.plist would say; the identity check below tells.
    const std::optional<std::string> executable = ExecutableOfBundle(bundle, UnreadableInfoPlist::kFolderName);
    if (!executable) return false;
    const std::optional<FileIdentity> identity = variant_shim::IdentityOfFile(executable->c_str());
    return identity && *identity == file->identity;
  });
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  return variant_shim::NullOnFailure([&]() -> CFBundleRef {
    std::optional<MappedFile> file = MappedFileAt(code);
    if (!file) return nullptr;
    variant_shim::LoadedObject object;
    const std::optional<std::vector<std::string>> names = NamesOfCode(code, *file, object);
    if (!names) return nullptr;
    std::optional<std::string> folder;
    for (auto name = names->begin(); !folder && name != names->end(); ++name) {
      folder = BundleFolderHoldingFile(*name, file->identity);
    }
    // Then the file itself, where it carries the note: a shim of the file
    // layout (file_bundles.h).
    if (!folder) return variant_shim::CreateFileBundleHoldingCode(*names, file->identity, object);
    return variant_shim::CreateBundleAtPath(*folder);
  });
}
