// The folder layout that Linux and Apple share, for their factories:
//
//   <name>.vst/Contents/Info.plist
//   <name>.vst/Contents/BUNDLE_MACHINE_FOLDER/<name>BUNDLE_BINARY_SUFFIX
//
// Needs FIXTURE_MAIN_BINARY, BUNDLE_MACHINE_FOLDER and BUNDLE_BINARY_SUFFIX
// defined by the build.
#pragma once

#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace variant_shim::test::contract {

// A folder bundle `name`.vst under `scratch` whose executable is a copy of
// the fixture's and whose Info.plist names it and declares an identifier of
// its own; its path.
inline std::string CopyAsFolderBundle(const Scratch& scratch, const std::string& name) {
  const std::string folder = name + ".vst";
  const std::string executable = folder + "/Contents/" BUNDLE_MACHINE_FOLDER "/" + name + BUNDLE_BINARY_SUFFIX;
  std::filesystem::create_directories(scratch.Native(executable).parent_path());
  std::filesystem::copy_file(FIXTURE_MAIN_BINARY, scratch.Native(executable));
  WriteBytes(scratch.At(folder + "/Contents/Info.plist"),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\"><dict>"
             "<key>CFBundleExecutable</key><string>" +
                 name +
                 "</string>"
                 "<key>CFBundleIdentifier</key><string>com.example.variantshim.contract." +
                 name +
                 "</string>"
                 "<key>CFBundlePackageType</key><string>BNDL</string>"
                 "</dict></plist>\n");
  return scratch.At(folder);
}

}  // namespace variant_shim::test::contract
