#include "tools/probe/product.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "platform/file_identity.h"
#include "tools/probe/layout.h"

namespace variant_shim::probe {
namespace {

namespace fs = std::filesystem;

// The product a row belongs to: the main bundle, the same file however the
// paths reached it.
std::string ProductKey(const Explanation& why) {
  // A shim is keyed by the main it resolves to, so both land in one group.
  const std::string& main = why.binaryIsShim ? why.mainBundle : why.bundle;
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::u8path(main), error);
  // An unresolvable path is its own key, so two spellings of it count as two products.
  return error ? main : canonical.u8string();
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For three names the separators are none, a comma, then "and".
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

}  // namespace

std::vector<std::string> PathsFor(const std::string& given) {
  const fs::path folder = fs::u8path(given);
  std::error_code error;
  if (!fs::is_directory(folder, error) || !WhyFolderIsNoBundle(given)) return {given};
  std::vector<std::string> found;
  // A listing error ends the loop but keeps the paths found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string path = (folder / it->path().filename()).u8string();
    std::error_code ignored;
    // An empty reason means the folder is a bundle, hence the negation.
    if (it->is_directory(ignored) ? !WhyFolderIsNoBundle(path) : it->is_regular_file(ignored) && IsPluginFile(path)) {
      found.push_back(path);
    }
  }
  if (found.empty()) return {given};
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

void CheckVariants(std::vector<Row>& rows) {
  std::map<std::string, std::vector<Row*>> products;
  for (Row& row : rows) {
    if (row.explained.ok && row.loaded.effect && !row.explained.why.bundle.empty()) {
      products[ProductKey(row.explained.why)].push_back(&row);
    }
  }
  for (auto& [key, variants] : products) {
    // A file reached twice (a folder and a link to it, one path given twice)
    // is one plug-in, which collides with nothing of itself: each row stands
    // for the first row of its file. A binary whose identity cannot be had
    // counts as a file of its own.
    std::vector<const Row*> fileOf(variants.size());
    std::vector<std::optional<FileIdentity>> identities(variants.size());
    for (std::size_t i = 0; i < variants.size(); ++i) {
      identities[i] = IdentityOfFile(variants[i]->explained.why.binary.c_str());
      fileOf[i] = variants[i];
      for (std::size_t j = 0; j < i && identities[i]; ++j) {
        if (identities[j] == identities[i]) {
          fileOf[i] = fileOf[j];
          break;
        }
      }
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
      Row* const row = variants[i];
      const LoadReport& mine = row->loaded.report;
      std::vector<std::string> sameId;
      std::vector<std::string> sameName;
      for (std::size_t j = 0; j < variants.size(); ++j) {
        const Row* const other = variants[j];
        if (fileOf[j] == fileOf[i] || fileOf[j] != other) continue;
        const LoadReport& theirs = other->loaded.report;
        if (theirs.uniqueID == mine.uniqueID) sameId.push_back(other->given);
        // An empty name is no name a host lists.
        if (mine.name[0] != '\0' && std::strcmp(theirs.name, mine.name) == 0) sameName.push_back(other->given);
      }
      std::vector<std::string>& warnings = row->explained.why.warnings;
      if (!sameId.empty()) {
        warnings.push_back("Its effect's unique ID " + FourCC(mine.uniqueID) + " is also that of " + Listed(sameId) +
                           ", a variant of the same product: hosts key plug-ins and their saved state by the "
                           "unique ID, so these collide in a host. Each variant's record needs its own uniqueID.");
      }
      if (!sameName.empty()) {
        warnings.push_back("Its effect's name \"" + std::string(mine.name) + "\" is also that of " + Listed(sameName) +
                           ", a variant of the same product: hosts list plug-ins by name, so "
                           "these read alike in a host. Each variant's record needs its own name.");
      }
    }
  }
}

}  // namespace variant_shim::probe
