// A stand-in for the platform operations that counts what the lookup creates
// and releases, and can make any one step fail.
#pragma once

#include <string>
#include <vector>

namespace variant_shim::test {

enum class Step {
  None,
  IdentifierString,      // CFStringCreateWithCString of the identifier
  BundleWithIdentifier,  // CFBundleGetBundleWithIdentifier
  CopyBundleURL,         // CFBundleCopyBundleURL
  FileSystemPath,        // CFURLGetFileSystemRepresentation
  EntryNameString,       // CFStringCreateWithCString of the entry name
  MainURL,               // CFURLCreateFromFileSystemRepresentation
  BundleCreate,          // CFBundleCreate
  FunctionPointer,       // CFBundleGetFunctionPointerForName
  KeepLoaded,            // KeepCodeLoaded of the entry found
  HoldsCode,             // BundleHoldsCode: false, the bundle is another's
  CreateHoldingCode,     // CreateBundleHoldingCode
};

struct PlatformObject {
  std::string kind;  // "string", "url", "bundle", "own bundle" (CreateBundleHoldingCode's)
  bool owned;        // false for what the get rule hands out
  int releases = 0;
};

struct PlatformRecord {
  std::vector<PlatformObject*> objects;    // every object handed out, in order
  std::vector<unsigned> encodings;         // of every string conversion
  std::vector<std::string> calls;          // operation names, in order
  std::string mainPathBytes;               // what the main location was made from
  std::vector<const void*> codeAddresses;  // given to the own-bundle calls
  std::vector<const void*> keptCode;       // given to KeepCodeLoaded
  int nullReleases = 0;
  int foreignReleases = 0;  // releases of something this stand-in never made
};

// Starts afresh: the shim bundle lies at `shimPath`, and each step in
// `failing` fails.
void ResetPlatform(const std::string& shimPath, std::vector<Step> failing);
const PlatformRecord& Platform();

// What CFBundleGetFunctionPointerForName hands out.
void* FakeMainEntry(void* host, unsigned flags);

}  // namespace variant_shim::test
