// What only the Windows layer does: its strict text conversions, its names
// of files, forwarded exports, and identifiers read from version resources.
// What the lookup relies on from every system's layer is the contract suite's
// (contract/platform_contract_test.cpp).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/corefoundation.h"
#include "platform/owned.h"
#include "platform/windows/module_file.h"
#include "platform/windows/text.h"
#include "support/cf_calls.h"
#include "support/fixtures_windows.h"

using namespace variant_shim::test;
using variant_shim::Owned;

namespace {

struct TextCase {
  std::wstring utf16;
  std::optional<std::string> utf8;
};

TEST(WindowsText, Utf16ToUtf8IsStrict) {
  const TextCase cases[] = {
      {L"", std::string()},
      {L"C:\\Plug-ins\\Plug (Mono).dll", "C:\\Plug-ins\\Plug (Mono).dll"},
      {L"M\u00FCsik \u304B\u306A \u63D2\u4EF6", "M\xC3\xBCsik \xE3\x81\x8B\xE3\x81\xAA \xE6\x8F\x92\xE4\xBB\xB6"},
      {std::wstring(L"\xD83C\xDFB9"), "\xF0\x9F\x8E\xB9"},  // a surrogate pair
      {std::wstring(L"a\xD83C"), std::nullopt},             // high surrogate, nothing after it
      {std::wstring(L"\xDFB9z"), std::nullopt},             // low surrogate alone
      {std::wstring(L"\xD83C\xD83C\xDFB9"), std::nullopt},  // two highs
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(variant_shim::Utf16ToUtf8(c.utf16), c.utf8) << c.utf16.size();
  }
}

TEST(WindowsText, Utf8ToUtf16IsStrict) {
  EXPECT_EQ(variant_shim::Utf8ToUtf16("M\xC3\xBCsik \xF0\x9F\x8E\xB9"), std::wstring(L"M\u00FCsik \xD83C\xDFB9"));
  for (const char* invalid : {"\xFF", "a\xC3", "\xC0\xAF", "\xE3\x81", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_EQ(variant_shim::Utf8ToUtf16(invalid), std::nullopt) << invalid;
  }
}

CFURLRef Url(const std::string& utf8) {
  return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                                 static_cast<CFIndex>(utf8.size()), false);
}

std::string PathOf(CFURLRef url, CFIndex size = 4096) {
  std::string buffer(static_cast<std::size_t>(size), '\x7F');
  if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer.data()), size)) {
    EXPECT_EQ(buffer[0], '\0');
    return "(none)";
  }
  return buffer.c_str();
}

// Windows names: "." and ".." folded, "/" read as "\\", only valid UTF-8
// taken, and one file by any of its names, the case of letters apart, one
// bundle.
TEST(WindowsLayer, OneFileByAnyOfItsNamesIsOneBundle) {
  CFURLRef url = Url(kMainDll);
  CFURLRef sameFile = Url(kPlugins + "/sub/..\\.\\FIXTURE.DLL");
  ASSERT_NE(url, nullptr);
  ASSERT_NE(sameFile, nullptr);
  EXPECT_EQ(PathOf(sameFile), kPlugins + "\\FIXTURE.DLL");
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  ASSERT_NE(bundle, nullptr);
  CFBundleRef same = CFBundleCreate(kCFAllocatorDefault, sameFile);
  EXPECT_EQ(same, bundle);
  if (same != nullptr) CFRelease(same);
  CFRelease(bundle);
  CFRelease(sameFile);
  CFRelease(url);
  EXPECT_EQ(Url("C:\\M\xC3"), nullptr);  // not UTF-8
}

TEST(WindowsLayer, OnlyTheModulesOwnExportCounts) {
  // Forwarding.dll's QVPluginMain is Fixture.dll's, forwarded: the system
  // finds it (in Fixture.dll, loaded first, as the forward names it by its
  // bare name), the layer does not take it for Forwarding.dll's own.
  ASSERT_NE(LoadLibraryW(Wide(kMainDll).c_str()), nullptr);
  const std::string forwarding = kPlugins + "\\Forwarding.dll";
  const HMODULE module = LoadLibraryW(Wide(forwarding).c_str());
  ASSERT_NE(module, nullptr);
  ASSERT_NE(GetProcAddress(module, "QVPluginMain"), nullptr);
  const Owned<CFURLRef> url(Url(forwarding));
  const Owned<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
  ASSERT_NE(bundle.get(), nullptr);
  EXPECT_EQ(Lookup(bundle.get(), "QVPluginMain"), nullptr);
}

TEST(WindowsLayer, BundleWithIdentifierIsALoadedModuleThatDeclaresIt) {
  CFStringRef shimId = CFStringCreateWithCString(kCFAllocatorDefault, "com.example.variantshim.Orphan (Mono).Vst.1",
                                                 kCFStringEncodingWindowsLatin1);
  CFStringRef mainId =
      CFStringCreateWithCString(kCFAllocatorDefault, "com.example.variantshim.Fixture", kCFStringEncodingWindowsLatin1);
  CFStringRef prefix =
      CFStringCreateWithCString(kCFAllocatorDefault, "com.example.variantshim", kCFStringEncodingWindowsLatin1);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(shimId), nullptr);  // not loaded

  const std::string shim = BuiltShim("Mono", "Orphan");
  ASSERT_NE(LoadLibraryW(Wide(shim).c_str()), nullptr);
  ASSERT_NE(LoadLibraryW(Wide(kMainDll).c_str()), nullptr);
  CFBundleRef found = CFBundleGetBundleWithIdentifier(shimId);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(shimId), found);
  CFURLRef location = CFBundleCopyBundleURL(found);
  EXPECT_EQ(PathOf(location), shim);
  CFRelease(location);

  CFBundleRef main = CFBundleGetBundleWithIdentifier(mainId);
  ASSERT_NE(main, nullptr);
  location = CFBundleCopyBundleURL(main);
  EXPECT_EQ(PathOf(location), kMainDll);
  CFRelease(location);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(prefix), nullptr);  // the whole identifier, not a part

  CFRelease(shimId);
  CFRelease(mainId);
  CFRelease(prefix);
}

TEST(WindowsLayer, DeviceNamesAreReadBackThroughTheDriveLettersMappedNow) {
  // The device of the fixtures' drive, as the system maps it now.
  const std::wstring drive = Wide(kPlugins.substr(0, 2));
  wchar_t device[MAX_PATH + 1] = {};
  ASSERT_NE(QueryDosDeviceW(drive.c_str(), device, MAX_PATH + 1), 0u);
  const std::wstring d = device;
  const struct {
    std::wstring name;
    std::optional<std::wstring> drivePath;
  } cases[] = {
      {d + L"\\Plug-Ins\\Plug (Mono).dll", drive + L"\\Plug-Ins\\Plug (Mono).dll"},
      {d + L"\\", drive + L"\\"},
      {d, std::nullopt},                                  // the device, no file on it
      {d + L"7\\Plug.dll", std::nullopt},                 // another device whose name begins alike
      {L"\\??\\" + drive + L"\\Plug.dll", std::nullopt},  // Wine's own spelling of a mapped file
      {L"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(variant_shim::DrivePathOfDeviceName(c.name), c.drivePath) << Scene::Utf8(c.name);
  }
}

}  // namespace
