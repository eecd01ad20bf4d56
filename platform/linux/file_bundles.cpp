// The file layout's part of the Linux layer, folders and files alike
// (file_bundles.h).

#include "platform/linux/file_bundles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/linux/bundle_records.h"
#include "platform/linux/loaded_objects.h"
#include "platform/posix/stat_identity.h"

namespace variant_shim {
namespace {

// The file that the object loaded under `name` was loaded from, as a file
// bundle's path. kByName: `name` normalised by name and then, while its last
// component is a symbolic link, where the link leads. kThroughLinks:
// realpath(3) of `name`. Nothing where that fails.
std::optional<std::string> LoadedFilePath(const std::string& name, FolderRule rule) {
  if (rule == FolderRule::kThroughLinks) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  }
  std::optional<std::string> path = NormalisePath(name);
  // As many links as the kernel follows in one path (its MAXSYMLINKS).
  for (int links = 0; path && links < 40; ++links) {
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path->c_str(), &target[0], target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return std::nullopt;
    path = NormalisePath(target[0] == '/' ? target : std::string(DirName(*path)) + "/" + target);
  }
  return std::nullopt;
}

// The file bundle of the object loaded under `name` that carries the note:
// the first of its LoadedFilePath, by name and then through links, that has
// an identity.
std::optional<std::pair<std::string, FileIdentity>> LoadedFileBundle(const std::string& name) {
  for (const FolderRule rule : {FolderRule::kByName, FolderRule::kThroughLinks}) {
    std::optional<std::string> path = LoadedFilePath(name, rule);
    if (!path) continue;
    const std::optional<FileIdentity> identity = IdentityOfFile(path->c_str());
    if (identity) return std::make_pair(std::move(*path), *identity);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileIdentity> BundleIdentityAt(const std::string& path, bool& isFile) {
  struct stat info {};
  isFile = false;
  if (::stat(path.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) return std::nullopt;
  isFile = S_ISREG(info.st_mode);
  return variant_shim::IdentityOfStat(info);
}

std::optional<std::string> FileBundleHoldingFile(const std::string& name, const FileIdentity& file) {
  for (const FolderRule rule : {FolderRule::kByName, FolderRule::kThroughLinks}) {
    std::optional<std::string> path = LoadedFilePath(name, rule);
    if (!path) continue;
    const std::optional<FileIdentity> identity = IdentityOfFile(path->c_str());
    if (identity && *identity == file) return path;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, FileIdentity>> LoadedFileBundleWithIdentifier(const std::string& identifier) {
  const std::optional<std::vector<std::string>> names = ObjectsWithIdentifier(identifier);
  if (!names) throw std::bad_alloc();
  for (const std::string& name : *names) {
    if (std::optional<std::pair<std::string, FileIdentity>> file = LoadedFileBundle(name)) return file;
  }
  return std::nullopt;
}

// Whether the object that holds `code` carries the note is asked last, of a
// file that a name still leads to: it takes a walk of the loaded objects.
CFBundleRef CreateFileBundleHoldingCode(const std::vector<std::string>& names, const FileIdentity& file,
                                        const LoadedObject& object) {
  std::optional<std::string> path;
  for (auto name = names.begin(); !path && name != names.end(); ++name) path = FileBundleHoldingFile(*name, file);
  if (!path) return nullptr;
  if (!CarriesIdentifierNote(object)) return nullptr;
  return CreateBundleAtPath(*path);
}

}  // namespace variant_shim
