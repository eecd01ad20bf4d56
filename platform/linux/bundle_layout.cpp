#include "platform/linux/bundle_layout.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/linux/info_plist.h"
#include "platform/linux/slice.h"

namespace variant_shim {

std::optional<std::string> NormalisePath(const std::string& path) {
  std::string joined;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    joined.append(cwd).append("/");
  }
  joined.append(path);

  std::string out;
  std::size_t i = 0;
  while (i < joined.size()) {
    while (i < joined.size() && joined[i] == '/') ++i;
    const std::size_t end = std::min(std::string_view(joined).find('/', i), joined.size());
    const std::string_view part(joined.data() + i, end - i);
    if (part == "..") {
      const std::size_t slash = std::string_view(out).rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (!part.empty() && part != ".") {
      out.append("/").append(part);
    }
    i = end;
  }
  if (out.empty()) out = "/";
  return out;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : Slice(path, slash + 1);
}

std::string InfoPlistOf(std::string_view folder) { return std::string(folder) + "/Contents/Info.plist"; }

std::string_view DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? std::string_view() : Slice(path, 0, slash);
}

bool HasParentStep(std::string_view path) {
  // Advances by one character and needs a slash or an end on both sides, so "a..b" and "..." don't
  // count, while "a/../b" does.
  for (std::size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
    if ((at == 0 || path[at - 1] == '/') && (at + 2 == path.size() || path[at + 2] == '/')) return true;
  }
  return false;
}

std::string ExecutableFolderName() { return VARIANT_SHIM_EXECUTABLE_FOLDER; }

std::optional<std::string> BundleFolderOfExecutable(std::string_view path, const std::string& machineFolder) {
  const std::string_view executableFolder = DirName(path);
  const std::string_view contents = DirName(executableFolder);
  // An empty machineFolder can match only an empty folder name, and a normalised path then has no
  // "Contents" above it, so the result is still nothing.
  if (BaseName(executableFolder) != machineFolder || BaseName(contents) != "Contents") return std::nullopt;
  const std::string_view folder = DirName(contents);
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> BundleExecutablePath(const std::string& folder, UnreadableInfoPlist unreadable) {
  InfoPlistString plist = ReadInfoPlistString(InfoPlistOf(folder), "CFBundleExecutable");
  if (plist.file == InfoPlistString::File::kUnreadable && unreadable == UnreadableInfoPlist::kNamesNone) {
    return std::nullopt;
  }
  std::optional<std::string>& name = plist.value;
  if (!name) {
    std::string_view base = BaseName(folder);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot != 0) base = Slice(base, 0, dot);
    name = std::string(base);
  }
  const std::string_view named(*name);
  if (named.empty() || named == "." || named == ".." || named.find('/') != std::string_view::npos) return std::nullopt;
  return folder + "/Contents/" + ExecutableFolderName() + "/" + *name + ".so";
}

std::optional<std::string> ExecutableAt(const BundleLocation& bundle, UnreadableInfoPlist unreadable) {
  if (bundle.isFile) return bundle.path;
  return BundleExecutablePath(bundle.path, unreadable);
}

std::optional<std::string> LoadedBundleFolder(const std::string& name, FolderRule rule,
                                              const std::string& machineFolder) {
  if (rule == FolderRule::kByName) {
    const std::optional<std::string> path = NormalisePath(name);
    if (!path) return std::nullopt;
    return BundleFolderOfExecutable(*path, machineFolder);
  }
  // Owned at once: the string made from it below may throw.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  // realpath's result is already absolute and free of dot components, so it needs no
  // NormalisePath.
  return BundleFolderOfExecutable(resolved.get(), machineFolder);
}

std::vector<std::string> LoadedBundleFolders(const std::vector<std::string>& names, FolderRule rule) {
  const std::string machineFolder = ExecutableFolderName();
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    std::optional<std::string> folder = LoadedBundleFolder(name, FolderRule::kByName, machineFolder);
    if (rule == FolderRule::kThroughLinks) {
      // Without a ".." the kByName pass has already given this folder, so the realpath call is
      // spared.
      if (folder && !HasParentStep(name)) continue;  // settled by name
      folder = LoadedBundleFolder(name, FolderRule::kThroughLinks, machineFolder);
    }
    if (folder) folders.push_back(std::move(*folder));
  }
  return folders;
}

bool BundleExecutableIs(const std::string& folder, const FileIdentity& file) {
  const std::optional<std::string> executable = BundleExecutablePath(folder, UnreadableInfoPlist::kFolderName);
  if (!executable) return false;
  const std::optional<FileIdentity> identity = IdentityOfFile(executable->c_str());
  return identity && *identity == file;
}

std::optional<std::string> BundleFolderHoldingFile(const std::string& name, const FileIdentity& file) {
  const std::string machineFolder = ExecutableFolderName();
  for (const FolderRule rule : {FolderRule::kByName, FolderRule::kThroughLinks}) {
    std::optional<std::string> folder = LoadedBundleFolder(name, rule, machineFolder);
    if (folder && BundleExecutableIs(*folder, file)) return folder;
  }
  return std::nullopt;
}

}  // namespace variant_shim
