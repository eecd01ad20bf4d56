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
//                        exists; on Windows the shim's .def file exports it,
//                        so it is not marked dllexport: the .def file alone
//                        decides the names (main_macho goes out as `main`).
//   VARIANT_SHIM_UNLIKELY(condition)  a branch the compiler should lay out
//                        off the straight path.
//
// The calling convention of the entries (VARIANT_SHIM_CDECL) and the parts
// of the export macros come from the header that main plug-ins include too,
// so that a shim and its main plug-in declare the entry alike.
#pragma once

#include <variant_shim/main_plugin.h>

#if defined(_WIN32)
#define VARIANT_SHIM_HIDDEN
#else
#define VARIANT_SHIM_HIDDEN [[gnu::visibility("hidden")]]
#endif
#define VARIANT_SHIM_EXPORT VARIANT_SHIM_EXTERN_C VARIANT_SHIM_VISIBLE

#if defined(__GNUC__) || defined(__clang__)
#define VARIANT_SHIM_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define VARIANT_SHIM_UNLIKELY(condition) (condition)
#endif
