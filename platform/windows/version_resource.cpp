#include "platform/windows/version_resource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace variant_shim {
namespace {

// Reads the tree of a version resource, VS_VERSIONINFO: each node is
//   WORD length, WORD valueLength, WORD type, WCHAR key[] (zero-terminated),
//   padding to 32 bits, the value, padding, the children,
// and `length` covers all of it. Every read stays within the resource.
class VersionResource {
 public:
  VersionResource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The value of the string `name` in any string table of the StringFileInfo.
  std::optional<std::wstring> String(std::wstring_view name) const {
    Node root;
    if (!Read(0, size_, root) || root.key != L"VS_VERSION_INFO") return std::nullopt;
    for (std::size_t info = root.children; info < root.end; info = Next(info)) {
      Node fileInfo;
      if (!Read(info, root.end, fileInfo)) break;
      if (fileInfo.key != L"StringFileInfo") continue;
      for (std::size_t table = fileInfo.children; table < fileInfo.end; table = Next(table)) {
        Node strings;
        if (!Read(table, fileInfo.end, strings)) break;
        for (std::size_t entry = strings.children; entry < strings.end; entry = Next(entry)) {
          Node value;
          if (!Read(entry, strings.end, value)) break;
          if (value.key == name) return TextAt(value.value, value.end);
        }
      }
    }
    return std::nullopt;
  }

 private:
  struct Node {
    std::size_t end = 0;  // one past the node's last byte
    std::wstring key;
    std::size_t value = 0;     // where the value begins
    std::size_t children = 0;  // where the first child begins
  };

  static std::size_t Align(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

  unsigned Word(std::size_t offset) const { return data_[offset] | (data_[offset + 1] << 8); }

  // The node at `at`, which must end by `limit`.
  bool Read(std::size_t at, std::size_t limit, Node& node) const {
    if (at + 6 > limit) return false;
    const std::size_t length = Word(at);
    const std::size_t valueLength = Word(at + 2);
    const bool text = Word(at + 4) == 1;
    if (length < 6 || length > limit - at) return false;
    node.end = at + length;
    node.key.clear();
    std::size_t offset = at + 6;
    for (;; offset += 2) {
      if (offset + 2 > node.end) return false;
      const unsigned unit = Word(offset);
      if (unit == 0) break;
      node.key.push_back(static_cast<wchar_t>(unit));
    }
    node.value = std::min(Align(offset + 2), node.end);
    const std::size_t valueBytes = text ? valueLength * 2 : valueLength;
    node.children = std::min(Align(node.value + valueBytes), node.end);
    return true;
  }

  // The node after the one at `at`; past any limit where it cannot be read.
  std::size_t Next(std::size_t at) const {
    if (at + 2 > size_) return size_;
    const std::size_t length = Word(at);
    return length == 0 ? size_ : Align(at + length);
  }

  // Text from `at` to its zero or to `end`, whichever comes first. Compilers
  // disagree on whether a string's value length counts its terminator, or
  // counts bytes or characters, so it is not relied on.
  std::wstring TextAt(std::size_t at, std::size_t end) const {
    std::wstring text;
    for (std::size_t offset = at; offset + 2 <= end; offset += 2) {
      const unsigned unit = Word(offset);
      if (unit == 0) break;
      text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
  }

  const unsigned char* data_;
  std::size_t size_;
};

// Whether pages of protection `protect` may be read without a fault.
bool Readable(DWORD protect) {
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (protect & kReadable) != 0 && (protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// How many of the `size` bytes from `data` on lie in committed, readable
// pages of `module`'s own image, without a gap: VirtualQuery describes one
// run of pages alike at a time, so the runs are walked until one is not.
std::size_t ReadableInImage(HMODULE module, const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t at = start;
  while (at - start < size) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) break;
    if (region.AllocationBase != static_cast<void*>(module) || region.State != MEM_COMMIT ||
        !Readable(region.Protect)) {
      break;
    }
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (end <= at) break;  // the top of the address space
    at = end;
  }
  return std::min<std::size_t>(at - start, size);
}

// Reads of a loaded module's image that never fault, whatever state its pages
// are in: a range is read only as far as VirtualQuery shows it committed,
// readable, unguarded and part of the module's own image, so that a guard
// page, which its owner may be watching, is never touched; and then through
// ReadProcessMemory, which fails where a fault would be, should the pages
// change in between or fail to page in (a DLL on a share that went away).
// The caller holds a reference to the module, so its image stays mapped.
class ImageReader {
 public:
  explicit ImageReader(HMODULE module) : module_(module) {}

  // The bytes from `rva` on, at most `size`, as far as they can be read
  // without a gap; empty where none can.
  std::vector<unsigned char> ReadUpTo(std::uint32_t rva, std::size_t size) const {
    const auto base = reinterpret_cast<std::uintptr_t>(module_);
    if (size == 0 || base + rva < base) return {};
    const auto* at = reinterpret_cast<const void*>(base + rva);
    std::vector<unsigned char> bytes(ReadableInImage(module_, at, size));
    SIZE_T copied = 0;
    if (bytes.empty() || !ReadProcessMemory(GetCurrentProcess(), at, bytes.data(), bytes.size(), &copied) ||
        copied != bytes.size()) {
      return {};
    }
    return bytes;
  }

  // `out`, all of it read from `rva`; false where it cannot be.
  template <class T>
  bool Read(std::uint32_t rva, T& out) const {
    const std::vector<unsigned char> bytes = ReadUpTo(rva, sizeof out);
    if (bytes.size() != sizeof out) return false;
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
  }

 private:
  HMODULE module_;
};

// The resource directory of a module's image, read as the loader lays it
// out: a tree of IMAGE_RESOURCE_DIRECTORY tables, by type, then name, then
// language, whose offsets count from the directory's start, and at its
// leaves IMAGE_RESOURCE_DATA_ENTRY records, whose data lies at an address
// of the image. Every table is read through the image reader and must lie
// within the size the module's data directory states; any DLL in the
// process may state its directory wrongly, so nothing else is taken on trust.
class ResourceDirectory {
 public:
  explicit ResourceDirectory(const ImageReader& image) : image_(image) {
    IMAGE_DOS_HEADER dos{};
    if (!image.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return;
    const auto nt = static_cast<std::uint32_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    if (!image.Read(nt, signature) || signature != IMAGE_NT_SIGNATURE || !image.Read(nt + 4, file)) return;
    // This build's own header form: a module of the other one is no module
    // that this process could have loaded as code.
    IMAGE_OPTIONAL_HEADER optional{};
    constexpr std::size_t kThroughResources = offsetof(IMAGE_OPTIONAL_HEADER, DataDirectory) +
                                              (IMAGE_DIRECTORY_ENTRY_RESOURCE + 1) * sizeof(IMAGE_DATA_DIRECTORY);
    if (file.SizeOfOptionalHeader < kThroughResources || !image.Read(nt + 4 + sizeof file, optional) ||
        optional.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
        optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE) {
      return;
    }
    start_ = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
    size_ = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].Size;
  }

  // The data of the resource of type `type` and identifier `id`: of its
  // language-neutral form where it has one, else of its first language;
  // at most `limit` bytes, and only as many as can be read. Empty where the
  // module has no such resource or its directory cannot be read.
  std::vector<unsigned char> Data(WORD type, WORD id, std::size_t limit) const {
    std::optional<DWORD> names = Subdirectory(0, type);
    std::optional<DWORD> languages = names ? Subdirectory(*names, id) : std::nullopt;
    if (!languages) return {};
    std::optional<DWORD> leaf = Child(*languages, LANG_NEUTRAL);
    if (!leaf) leaf = FirstChild(*languages);
    IMAGE_RESOURCE_DATA_ENTRY entry{};
    if (!leaf || (*leaf & IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0 || !ReadTable(*leaf, entry)) return {};
    return image_.ReadUpTo(entry.OffsetToData, std::min<std::size_t>(entry.Size, limit));
  }

 private:
  // The table of `T` at `offset` into the directory.
  template <class T>
  bool ReadTable(DWORD offset, T& out) const {
    return size_ != 0 && offset <= size_ && sizeof out <= size_ - offset && image_.Read(start_ + offset, out);
  }

  // The entries of the table at `offset`, named ones first, as the format
  // orders them; nothing where they cannot all be read.
  std::optional<std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY>> Entries(DWORD offset) const {
    IMAGE_RESOURCE_DIRECTORY table{};
    if (!ReadTable(offset, table)) return std::nullopt;
    const std::size_t count = std::size_t{table.NumberOfNamedEntries} + table.NumberOfIdEntries;
    const std::size_t first = std::size_t{offset} + sizeof table;
    const std::size_t bytes = count * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY);
    if (first > size_ || bytes > size_ - first) return std::nullopt;
    const std::vector<unsigned char> raw = image_.ReadUpTo(start_ + static_cast<DWORD>(first), bytes);
    if (raw.size() != bytes) return std::nullopt;
    std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY> entries(count);
    if (bytes != 0) std::memcpy(entries.data(), raw.data(), bytes);
    return entries;
  }

  // The offset field of the entry of numeric identifier `id` in the table at
  // `offset`.
  std::optional<DWORD> Child(DWORD offset, WORD id) const {
    const auto entries = Entries(offset);
    if (!entries) return std::nullopt;
    for (const IMAGE_RESOURCE_DIRECTORY_ENTRY& entry : *entries) {
      if ((entry.Name & IMAGE_RESOURCE_NAME_IS_STRING) == 0 && entry.Name == id) return entry.OffsetToData;
    }
    return std::nullopt;
  }

  std::optional<DWORD> FirstChild(DWORD offset) const {
    const auto entries = Entries(offset);
    if (!entries || entries->empty()) return std::nullopt;
    return entries->front().OffsetToData;
  }

  // The table that the entry of identifier `id` in the table at `offset`
  // leads to; nothing where it leads to data instead.
  std::optional<DWORD> Subdirectory(DWORD offset, WORD id) const {
    const std::optional<DWORD> child = Child(offset, id);
    if (!child || (*child & IMAGE_RESOURCE_DATA_IS_DIRECTORY) == 0) return std::nullopt;
    return *child & ~DWORD{IMAGE_RESOURCE_DATA_IS_DIRECTORY};
  }

  const ImageReader& image_;
  DWORD start_ = 0;  // the directory's address in the image
  DWORD size_ = 0;   // its size as stated; 0: no directory
};

}  // namespace

// Every byte of the module comes through the image reader. A version
// resource is at most 65535 bytes, its root node's length being a WORD.
std::optional<std::wstring> ModuleIdentifier(HMODULE module) {
  constexpr WORD kVersionInfoId = 1;  // VS_VERSION_INFO
  constexpr WORD kVersionType = 16;   // RT_VERSION
  const ImageReader image(module);
  const std::vector<unsigned char> data = ResourceDirectory(image).Data(kVersionType, kVersionInfoId, 0xFFFF);
  if (data.empty()) return std::nullopt;
  return VersionResource(data.data(), data.size()).String(L"BundleIdentifier");
}

}  // namespace variant_shim
