/*
 * Link-time substitutes for the CoreFoundation calls and the own-bundle operations, all working on
 * one set of globals. An operation that can fail notes its call in gRecord, fails if its Step is
 * in gFailing, and otherwise gives a new tracked object or a fixed answer. CFRelease looks up what
 * it is given among those objects, so a test can compare each object's owned flag with its
 * releases. Call ResetPlatform before a scenario and read Platform() after it.
 */
#include "support/counting_platform.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/corefoundation.h"
#include "platform/keep_loaded.h"
#include "platform/own_bundle.h"

namespace variant_shim::test {
namespace {

std::string gShimPath;
std::vector<Step> gFailing;
PlatformRecord gRecord;
// Owns the objects that gRecord.objects points to. Each is allocated separately, so a handle keeps
// its address when the vector grows.
std::vector<std::unique_ptr<PlatformObject>> gStorage;

// A new handle of the type Handle (CFStringRef, CFURLRef, CFBundleRef): the
// address of its PlatformObject, which is what CFRelease is given back. The
// handle types stay opaque, ours on Linux and CoreFoundation's on Apple.
template <typename Handle>
Handle Make(const char* kind, bool owned) {
  gStorage.push_back(std::make_unique<PlatformObject>(PlatformObject{kind, owned}));
  gRecord.objects.push_back(gStorage.back().get());
  return reinterpret_cast<Handle>(gStorage.back().get());
}

// The call is noted before the outcome is known, so failed calls are listed too. A step in
// gFailing fails on every call, not just the first.
bool Fails(Step step, const char* call) {
  gRecord.calls.emplace_back(call);
  return std::find(gFailing.begin(), gFailing.end(), step) != gFailing.end();
}

}  // namespace

// Frees the objects of the scenario before, so handles and object pointers kept from it dangle. A
// reference from Platform() stays valid and shows the new, empty record.
void ResetPlatform(const std::string& shimPath, std::vector<Step> failing) {
  gShimPath = shimPath;
  gFailing = std::move(failing);
  gRecord = PlatformRecord{};
  gStorage.clear();
}

const PlatformRecord& Platform() { return gRecord; }

void* FakeMainEntry(void*, unsigned) { return nullptr; }

}  // namespace variant_shim::test

using namespace variant_shim::test;

bool variant_shim::BundleHoldsCode(CFBundleRef, const void* code) {
  gRecord.codeAddresses.push_back(code);
  return !Fails(Step::HoldsCode, "BundleHoldsCode");
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  gRecord.codeAddresses.push_back(code);
  if (Fails(Step::CreateHoldingCode, "CreateBundleHoldingCode")) return nullptr;
  return Make<CFBundleRef>("own bundle", true);
}

bool variant_shim::KeepCodeLoaded(const void* code) {
  gRecord.keptCode.push_back(code);
  return !Fails(Step::KeepLoaded, "KeepCodeLoaded");
}

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  gRecord.encodings.push_back(encoding);
  // Two steps share this function and are told apart by the text: any string but the entry name
  // counts as the identifier.
  const bool isEntryName = std::strcmp(cStr, "QVPluginMain") == 0;
  if (Fails(isEntryName ? Step::EntryNameString : Step::IdentifierString, "CFStringCreateWithCString")) return nullptr;
  return Make<CFStringRef>("string", true);
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef) {
  if (Fails(Step::BundleWithIdentifier, "CFBundleGetBundleWithIdentifier")) return nullptr;
  return Make<CFBundleRef>("bundle", false);
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef) {
  if (Fails(Step::CopyBundleURL, "CFBundleCopyBundleURL")) return nullptr;
  return Make<CFURLRef>("url", true);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  // Fails comes first so that the call is noted even when the path is too long. The terminator
  // needs a byte as well: a path of 10 bytes fails with maxBufLen 10 and fits with 11.
  if (Fails(Step::FileSystemPath, "CFURLGetFileSystemRepresentation") ||
      gShimPath.size() >= static_cast<std::size_t>(maxBufLen)) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, gShimPath.c_str(), gShimPath.size() + 1);
  return true;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean) {
  gRecord.mainPathBytes.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen));
  if (Fails(Step::MainURL, "CFURLCreateFromFileSystemRepresentation")) return nullptr;
  return Make<CFURLRef>("url", true);
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef) {
  if (Fails(Step::BundleCreate, "CFBundleCreate")) return nullptr;
  return Make<CFBundleRef>("bundle", true);
}

void* CFBundleGetFunctionPointerForName(CFBundleRef, CFStringRef) {
  if (Fails(Step::FunctionPointer, "CFBundleGetFunctionPointerForName")) return nullptr;
  return reinterpret_cast<void*>(&FakeMainEntry);
}

void CFRelease(CFTypeRef cf) {
  gRecord.calls.emplace_back("CFRelease");
  if (cf == nullptr) {
    ++gRecord.nullReleases;
    return;
  }
  // A released object is only counted, not freed, so a second release finds it again and shows as
  // releases 2.
  for (PlatformObject* object : gRecord.objects) {
    if (object == cf) {
      ++object->releases;
      return;
    }
  }
  ++gRecord.foreignReleases;
}

}  // extern "C"
