// How the shim's symbols are seen and called across its module's boundary,
// said once for every system, so that no other file needs to know the
// object format.
//
//   VARIANT_SHIM_HIDDEN  a declaration no other module may see or preempt.
//                        ELF and Mach-O say so with the visibility attribute,
//                        which also makes each access a direct one. A PE image
//                        exports only what its .def file lists, so there it is
//                        empty (GCC warns that the attribute means nothing).
//   VARIANT_SHIM_EXPORT  an exported entry: C names, visible where visibility
//                        exists; on Windows the .def file exports it.
//   VARIANT_SHIM_CDECL   the C calling convention, which hosts and main
//                        plug-ins use for the entries on 32-bit Windows
//                        whatever a compiler's default; nothing elsewhere.
//   VARIANT_SHIM_UNLIKELY(condition)  a branch the compiler should lay out
//                        off the straight path.
#pragma once

#if defined(_WIN32)
#define VARIANT_SHIM_HIDDEN
#define VARIANT_SHIM_EXPORT extern "C"
#define VARIANT_SHIM_CDECL __cdecl
#else
#define VARIANT_SHIM_HIDDEN [[gnu::visibility("hidden")]]
#define VARIANT_SHIM_EXPORT extern "C" [[gnu::visibility("default")]]
#define VARIANT_SHIM_CDECL
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VARIANT_SHIM_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define VARIANT_SHIM_UNLIKELY(condition) (condition)
#endif
