// Where the scale sweep's fixtures lie in its scratch folder. sweep_figures.cpp makes
// them (copies of this build's fixtures) and variant-shim-bench-sweep loads
// them; both name them through these functions only.
//
//   <dir>/objects/object_<i>.so                      copies of sweep_object.so
//   <dir>/bundle/Product <p>.vst                      a copy of Bench Plug.vst
//   <dir>/bundle/Product <p> (<tag>).vst              copies of its shim's bundle
//   <dir>/file/Product <p>.so                         a copy of the file-layout main
//   <dir>/file/Product <p> (<tag>).so                 copies of the file-layout shim
//   <dir>/<layout>/direct/Direct <p>.so               a copy of the main's executable
//
// Each copy is a file of its own, so the loader maps each one anew; the tag of
// a shim copy comes from its folder's (or file's) name alone, as a product
// that ships one shim binary under three names would have it.
#pragma once

#include <cstdint>
#include <string>

#include "bench_paths.h"

namespace variant_shim::bench {

enum class Layout { kBundle, kFile };

inline constexpr const char* kSweepTags[] = {"Mono", "SC", "Mono SC"};
inline constexpr std::uint32_t kSweepTagFlags[] = {1, 2, 3};
inline constexpr int kSweepVariants = 3;

inline const char* LayoutName(Layout layout) { return layout == Layout::kBundle ? "bundle" : "file"; }

inline std::string LeafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
inline std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

inline std::string SweepObject(const std::string& dir, int i) {
  return dir + "/objects/object_" + std::to_string(i) + ".so";
}

inline std::string SweepLayoutDir(const std::string& dir, Layout layout) { return dir + "/" + LayoutName(layout); }

// The product's bundle (BUNDLE: the .vst folder; FILE: the .so itself), for
// the main (tag null) or one of its shims.
inline std::string SweepBundle(const std::string& dir, Layout layout, int product, const char* tag) {
  std::string name = SweepLayoutDir(dir, layout) + "/Product " + std::to_string(product);
  if (tag != nullptr) name += std::string(" (") + tag + ")";
  return name + (layout == Layout::kBundle ? ".vst" : ".so");
}

// The file a host dlopens for that bundle: inside the folder, the executable
// keeps the name it was built with.
inline std::string SweepExecutable(const std::string& dir, Layout layout, int product, const char* tag) {
  const std::string bundle = SweepBundle(dir, layout, product, tag);
  if (layout == Layout::kFile) return bundle;
  const std::string built = tag == nullptr ? kBenchMainPath : kBenchShimPath;
  return bundle + "/Contents/" + LeafOf(ParentOf(built)) + "/" + LeafOf(built);
}

inline std::string SweepDirect(const std::string& dir, Layout layout, int product) {
  return SweepLayoutDir(dir, layout) + "/direct/Direct " + std::to_string(product) + ".so";
}

}  // namespace variant_shim::bench
