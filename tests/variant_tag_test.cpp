#include <gtest/gtest.h>

#include <string>

#include "resolve/variant_tag.h"

namespace {

struct TagCase {
  const char* path;
  const char* mainPath;
  VariantFlags flags;
};

// clang-format off
const TagCase kCases[] = {
    {"/a/Plug (Mono).vst",          "/a/Plug.vst",          kVariantMono},
    {"/a/Plug (SC).vst",            "/a/Plug.vst",          kVariantSC},
    {"/a/Plug (Mono SC).vst",       "/a/Plug.vst",          kVariantMono | kVariantSC},
    {"/a/Plug (SC Mono).vst",       "/a/Plug.vst",          kVariantMono | kVariantSC},
    {"/a/Plug (Mono/SC).vst",       "/a/Plug.vst",          kVariantMono | kVariantSC},
    // An unrecognised tag is removed all the same.
    {"/a/Plug (Stereo).vst",        "/a/Plug.vst",          0},
    {"/a/Plug ().vst",              "/a/Plug.vst",          0},
    // Case-sensitive substring search.
    {"/a/Plug (mono).vst",          "/a/Plug.vst",          0},
    {"/a/Plug (Monophonic).vst",    "/a/Plug.vst",          kVariantMono},
    {"/a/Plug (DESC).vst",          "/a/Plug.vst",          kVariantSC},
    // Spaces beside the tag go, and none is put back.
    {"/a/Plug(Mono).vst",           "/a/Plug.vst",          kVariantMono},
    {"/a/Plug   (Mono)   .vst",     "/a/Plug.vst",          kVariantMono},
    {"/a/Plug (Mono) Extra.vst",    "/a/PlugExtra.vst",     kVariantMono},
    // Only spaces are separators: a tab stays.
    {"/a/Plug\t(Mono).vst",         "/a/Plug\t.vst",        kVariantMono},
    // Only the last group counts, wherever in the path it stands.
    {"/a/Plug (Mono) (SC).vst",     "/a/Plug (Mono).vst",   kVariantSC},
    {"/a/Dir (old)/Plug.vst",       "/a/Dir/Plug.vst",      0},
    // A tag in the bundle's own name wins over a parent folder's.
    {"C:\\Program Files (x86)\\VstPlugins\\Plug (Mono).dll",
     "C:\\Program Files (x86)\\VstPlugins\\Plug.dll", kVariantMono},
    // No "(" or no ")", or the last "(" after the last ")": unchanged.
    {"/a/Plug.vst",                 "/a/Plug.vst",          0},
    {"/a/Dir (x)/Plug (SC.vst",     "/a/Dir (x)/Plug (SC.vst", 0},
    {"/a/Plug SC).vst",             "/a/Plug SC).vst",      0},
    {"",                            "",                     0},
    // The scan to the left may reach the start of the path.
    {"  (Mono)x",                   "x",                    kVariantMono},
    // Bytes of a UTF-8 name pass through untouched.
    {"/M\xC3\xBCsik/Plug \xC3\x9D (SC).vst", "/M\xC3\xBCsik/Plug \xC3\x9D.vst", kVariantSC},
};
// clang-format on

TEST(StripVariantTag, TableOfPaths) {
  for (const TagCase& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string mainPath = "left over";
    VariantFlags flags = 0xFFFFFFFF;  // reset first, whatever was there
    StripVariantTag(c.path, mainPath, flags);
    EXPECT_EQ(mainPath, c.mainPath);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST(StripVariantTag, OutputMayAliasInput) {
  std::string path = "/a/Plug (Mono SC).vst";
  VariantFlags flags = 0;
  StripVariantTag(path, path, flags);
  EXPECT_EQ(path, "/a/Plug.vst");
  EXPECT_EQ(flags, kVariantMono | kVariantSC);
}

}  // namespace
