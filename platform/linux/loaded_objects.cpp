#include "platform/linux/loaded_objects.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_bundles.h"
#include "platform/linux/identifier_note.h"
#include "platform/linux/loaded_object.h"

namespace variant_shim {
namespace {

using ProgramHeaders = std::vector<ElfW(Phdr)>;

// A PT_NOTE segment larger than this is no shim's: not read.
constexpr std::size_t kMaxNotesSize = 64 * 1024;

// Copies the `size` bytes at `address`, another loaded object's memory, into
// `into` through the kernel, which fails the copy rather than the process
// where a page cannot be read: one its object made unreadable, or one of a
// file cut short since it was mapped, whose touch would raise SIGBUS. By
// process_vm_readv(2) on this very process; where that is refused (a seccomp
// filter), through a pipe, whose write(2) copies from the address alike,
// with cancellation held off, since this runs inside dl_iterate_phdr.
bool CopyOfMemory(const void* address, void* into, std::size_t size) noexcept {
  if (size == 0) return true;
  struct iovec local {
    into, size
  };
  struct iovec remote {
    const_cast<void*>(address), size
  };
  const ssize_t copied = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (copied >= 0 || (errno != EPERM && errno != ENOSYS)) return copied == static_cast<ssize_t>(size);
  int previous = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  int ends[2];
  bool whole = ::pipe2(ends, O_CLOEXEC) == 0;
  if (whole) {
    for (std::size_t done = 0; whole && done < size;) {
      const std::size_t chunk = std::min<std::size_t>(size - done, 4096);
      whole = ::write(ends[1], static_cast<const char*>(address) + done, chunk) == static_cast<ssize_t>(chunk) &&
              ::read(ends[0], static_cast<char*>(into) + done, chunk) == static_cast<ssize_t>(chunk);
      done += chunk;
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
  pthread_setcancelstate(previous, nullptr);
  return whole;
}

// The object's program headers, copied out of its memory; nothing where
// they cannot be read. Throws std::bad_alloc, nothing else.
std::optional<ProgramHeaders> HeadersOf(const struct dl_phdr_info& info) {
  ProgramHeaders headers(info.dlpi_phnum);
  if (!CopyOfMemory(info.dlpi_phdr, headers.data(), headers.size() * sizeof(ElfW(Phdr)))) return std::nullopt;
  return headers;
}

// Whether the object's loaded segments map the `size` bytes at `start` from
// its file: only those may be read.
bool Maps(const ProgramHeaders& headers, std::uintptr_t base, std::uintptr_t start, std::uintptr_t size) {
  for (const ElfW(Phdr) & segment : headers) {
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = base + segment.p_vaddr;
    if (start >= begin && start - begin <= segment.p_filesz && size <= segment.p_filesz - (start - begin)) {
      return true;
    }
  }
  return false;
}

// The identifier the object's notes declare, each PT_NOTE segment copied out
// of its memory. The link puts every PT_NOTE segment inside a loaded one; one
// that lies elsewhere, which no link of ours makes, is not read. Throws
// std::bad_alloc, nothing else.
std::optional<std::string> IdentifierNoteOf(const ProgramHeaders& headers, std::uintptr_t base) {
  std::string notes;
  for (const ElfW(Phdr) & segment : headers) {
    if (segment.p_type != PT_NOTE || segment.p_memsz > kMaxNotesSize ||
        !Maps(headers, base, base + segment.p_vaddr, segment.p_memsz)) {
      continue;
    }
    notes.resize(segment.p_memsz);
    if (!CopyOfMemory(reinterpret_cast<const void*>(base + segment.p_vaddr), notes.data(), notes.size())) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(notes.data());
    if (std::optional<std::string_view> identifier = IdentifierInNotes(bytes, notes.size())) {
      return std::string(*identifier);
    }
  }
  return std::nullopt;
}

// Whether the loaded object `info` declares `*identifier` (a std::string)
// in its identifier note. One whose headers cannot be read is taken for one
// without a note; want of memory makes the walk's list incomplete.
bool DeclaresIdentifier(const struct dl_phdr_info& info, const void* identifier) {
  const std::optional<ProgramHeaders> headers = HeadersOf(info);
  if (!headers) return false;
  const std::optional<std::string> note = IdentifierNoteOf(*headers, info.dlpi_addr);
  return note && *note == *static_cast<const std::string*>(identifier);
}

}  // namespace

// A neighbour's note that cannot be had for want of memory is taken for none:
// such an object is then passed over, which never makes another object's
// bundle the shim's.
std::optional<std::string> LoadedIdentifierNote(const struct dl_phdr_info& info) noexcept {
  try {
    const std::optional<ProgramHeaders> headers = HeadersOf(info);
    return headers ? IdentifierNoteOf(*headers, info.dlpi_addr) : std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> ObjectsWithIdentifier(const std::string& identifier) {
  return LoadedObjectNames<DeclaresIdentifier>(&identifier);
}

bool CarriesIdentifierNote(const LoadedObject& object) noexcept {
  if (object.base == nullptr || object.map == nullptr) return false;
  // The object's first loaded segment maps its file from the start: its ELF
  // header, and behind it, in every link, its program headers.
  const auto* header = static_cast<const ElfW(Ehdr)*>(object.base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_phentsize != sizeof(ElfW(Phdr))) return false;
  struct dl_phdr_info info {};
  info.dlpi_addr = object.map->l_addr;
  info.dlpi_name = object.map->l_name;
  info.dlpi_phdr = reinterpret_cast<const ElfW(Phdr)*>(static_cast<const char*>(object.base) + header->e_phoff);
  info.dlpi_phnum = header->e_phnum;
  return LoadedIdentifierNote(info).has_value();
}

}  // namespace variant_shim
