// The identifier note of a Linux shim in the file layout: where a shim that
// is one plain .so file, with no Info.plist beside it, declares its bundle
// identifier, as a Windows shim DLL declares it in its version resource.
//
// It is an ELF note (an SHT_NOTE section that the link places in a PT_NOTE
// segment) of the owner kIdentifierNoteOwner and the type
// kIdentifierNoteType, whose descriptor is the identifier and a terminating
// zero. The build writes it into each file-layout shim (MakeIdentifierNote,
// in the generated source beside the shim's identifier); the Linux layer reads
// it from the loaded object's memory, the probe from the file, both with
// IdentifierInNotes. A bundle-layout shim carries none: its bundle is the
// folder that its Info.plist lies in.
//
// Nothing here runs at load time: the note is constant data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace variant_shim {

inline constexpr char kIdentifierNoteOwner[] = "VariantShim";
inline constexpr std::uint32_t kIdentifierNoteType = 1;

// The section the note is placed in. Its name begins with ".note", by which
// the assembler types it SHT_NOTE and the linker gathers it into a PT_NOTE
// segment.
#define VARIANT_SHIM_IDENTIFIER_NOTE_SECTION ".note.variantshim"

// Note fields are padded to 4 bytes (the ELF note layout of both classes as
// the GNU tools write it).
constexpr std::size_t NotePadded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// One note as it lies in memory and in the file: the header of three 32-bit
// words, the owner and the descriptor, each padded. `N` counts the
// identifier's terminating zero.
template <std::size_t N>
struct IdentifierNote {
  std::uint32_t ownerSize = sizeof kIdentifierNoteOwner;
  std::uint32_t descriptorSize = N;
  std::uint32_t type = kIdentifierNoteType;
  char owner[NotePadded(sizeof kIdentifierNoteOwner)] = {};
  char descriptor[NotePadded(N)] = {};
};

template <std::size_t N>
constexpr IdentifierNote<N> MakeIdentifierNote(const char (&identifier)[N]) {
  IdentifierNote<N> note;
  for (std::size_t i = 0; i < sizeof kIdentifierNoteOwner; ++i) note.owner[i] = kIdentifierNoteOwner[i];
  for (std::size_t i = 0; i < N; ++i) note.descriptor[i] = identifier[i];
  return note;
}

// The identifier that the notes in `bytes` (the contents of one PT_NOTE
// segment) declare, or nothing where none of them is an identifier note.
// Reads only within `size`; a note that would run past it ends the search,
// as does a descriptor without its terminating zero. The view points into
// `bytes`. Any thread; never throws.
inline std::optional<std::string_view> IdentifierInNotes(const unsigned char* bytes, std::size_t size) noexcept {
  constexpr std::size_t kHeader = 3 * sizeof(std::uint32_t);
  std::size_t at = 0;
  while (size - at >= kHeader) {
    std::uint32_t header[3];
    std::memcpy(header, bytes + at, kHeader);
    const std::size_t owner = NotePadded(header[0]);
    const std::size_t descriptor = NotePadded(header[1]);
    if (owner < header[0] || descriptor < header[1] || owner > size - at - kHeader ||
        descriptor > size - at - kHeader - owner) {
      return std::nullopt;
    }
    const unsigned char* const ownerAt = bytes + at + kHeader;
    const unsigned char* const descriptorAt = ownerAt + owner;
    if (header[2] == kIdentifierNoteType && header[0] == sizeof kIdentifierNoteOwner &&
        std::memcmp(ownerAt, kIdentifierNoteOwner, sizeof kIdentifierNoteOwner) == 0) {
      if (header[1] == 0 || descriptorAt[header[1] - 1] != '\0') return std::nullopt;
      return std::string_view(reinterpret_cast<const char*>(descriptorAt), header[1] - 1);
    }
    at += kHeader + owner + descriptor;
  }
  return std::nullopt;
}

}  // namespace variant_shim
