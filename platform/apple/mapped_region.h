// The file behind a mapped address of this process, as the kernel knows it:
// proc_pidinfo's PROC_PIDREGIONPATHINFO flavour, declared here from Apple's
// documented interface (libproc's proc_pidinfo, the region and vnode records
// of <sys/proc_info.h>), since only what the own-bundle calls read of it is
// needed. The records are the kernel's ABI, the same on arm64 and x86_64; the
// sizes checked below are those the kernel copies out, and the call fails on
// any buffer of another size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace variant_shim::apple {

// struct vinfo_stat: the vnode's stat(2) fields, as the kernel gives them.
struct VnodeStat {
  std::uint32_t device;  // vst_dev: stat(2)'s st_dev, a signed 32-bit dev_t, as 32 bits
  std::uint16_t mode;
  std::uint16_t links;
  std::uint64_t inode;  // vst_ino
  std::uint32_t user;
  std::uint32_t group;
  std::int64_t times[8];  // access, modification, change and birth, each as seconds and nanoseconds
  std::int64_t size;
  std::int64_t blocks;
  std::int32_t blockSize;
  std::uint32_t flags;
  std::uint32_t generation;
  std::uint32_t specialDevice;
  std::int64_t reserved[2];
};

// struct vnode_info_path: the vnode and its current path, links resolved.
struct VnodeWithPath {
  VnodeStat stat;
  std::int32_t type;
  std::int32_t pad;
  std::int32_t fileSystem[2];  // fsid_t
  char path[1024];             // MAXPATHLEN, zero-terminated
};

// struct proc_regioninfo: the region of the address map that the kernel
// describes. Where no region holds the address asked about, it is the next
// one above it.
struct Region {
  std::uint32_t protection;
  std::uint32_t maxProtection;
  std::uint32_t inheritance;
  std::uint32_t flags;
  std::uint64_t offset;
  std::uint32_t counts[14];  // behaviour, wiring, tag, page and sharing counts, object id, depth
  std::uint64_t address;     // pri_address: where the region begins
  std::uint64_t size;        // pri_size: its length in bytes
};

// struct proc_regionwithpathinfo: the region, then the vnode it maps, all
// zero where no file backs it.
struct RegionWithPath {
  Region region;
  VnodeWithPath vnode;
};

// PROC_PIDREGIONPATHINFO and PROC_PIDREGIONPATHINFO_SIZE.
inline constexpr int kRegionPathInfo = 8;
static_assert(sizeof(VnodeStat) == 136 && offsetof(VnodeStat, inode) == 8, "struct vinfo_stat");
static_assert(sizeof(VnodeWithPath) == 1176 && offsetof(VnodeWithPath, path) == 152, "struct vnode_info_path");
static_assert(sizeof(Region) == 96 && offsetof(Region, address) == 80, "struct proc_regioninfo");
static_assert(sizeof(RegionWithPath) == 1272, "PROC_PIDREGIONPATHINFO_SIZE");

}  // namespace variant_shim::apple

// libproc: fills `buffer` with the record of `flavor` about process `pid`
// (for PROC_PIDREGIONPATHINFO, `arg` is the address) and returns the bytes
// written, or 0 with errno set. Part of libSystem since Mac OS X 10.5.
extern "C" int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);
