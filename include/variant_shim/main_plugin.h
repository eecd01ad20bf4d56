/* What a product's main plug-in shares with its variant shims: the entry it
   exports for them, the variant flags that entry receives, and the macros
   that declare and export it. Valid C (C99 on) and C++.

   A main plug-in defines the entry with the export macro:

     #include <variant_shim/main_plugin.h>

     VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void* host, uint32_t flags) {
       ...
     }

   `host` is the host's audioMasterCallback, as the host passed it to the
   shim; the result is the effect record (AEffect*) for the variant that
   `flags` asks for, or null. Pointers to VST 2's own types are passed as
   void* here, so that this header needs no VST 2 header and a vendor's
   definition has the same type as this declaration whichever SDK it uses.
   The entry may be called from several host threads at once. */
#ifndef VARIANT_SHIM_MAIN_PLUGIN_H
#define VARIANT_SHIM_MAIN_PLUGIN_H

#include <stdint.h>

/* The C calling convention, which hosts, shims and main plug-ins use for the
   VST 2 entries on 32-bit Windows whatever a compiler's default; 64-bit
   Windows has one convention, which ignores it, and other systems have no
   such keyword. */
#if defined(_WIN32)
#define VARIANT_SHIM_CDECL __cdecl
#else
#define VARIANT_SHIM_CDECL
#endif

/* C linkage, in C and in C++. */
#if defined(__cplusplus)
#define VARIANT_SHIM_EXTERN_C extern "C"
#else
#define VARIANT_SHIM_EXTERN_C extern
#endif

/* VARIANT_SHIM_VISIBLE: a symbol that other modules see, where visibility
   decides that (ELF and Mach-O, built with hidden visibility or not). A PE
   image exports what is marked dllexport or listed in a .def file instead,
   so on Windows it is empty.
   VARIANT_SHIM_MAIN_EXPORT: the main plug-in's definition of an entry, with
   C linkage, exported without an export list of its own. */
#if defined(_WIN32)
#define VARIANT_SHIM_VISIBLE
#define VARIANT_SHIM_MAIN_EXPORT VARIANT_SHIM_EXTERN_C __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define VARIANT_SHIM_VISIBLE __attribute__((visibility("default")))
#define VARIANT_SHIM_MAIN_EXPORT VARIANT_SHIM_EXTERN_C VARIANT_SHIM_VISIBLE
#else
#define VARIANT_SHIM_VISIBLE
#define VARIANT_SHIM_MAIN_EXPORT VARIANT_SHIM_EXTERN_C
#endif

/* The variant words, the one table of them: a shim whose tag (the last
   "(" ... ")" group of its path) contains a word, case-sensitively, hands the
   main plug-in that word's flag; both words give both flags. No other bit is
   ever set. VARIANT_SHIM_VARIANT_WORDS(X) expands X(name, "word", value) once
   a row; the shim's parser, its tools and its build read the table from
   here, the build by its text: keep one row a line, in this form. */
/* clang-format off */
#define VARIANT_SHIM_VARIANT_WORDS(X) \
  X(kVariantMono, "Mono", 1)          \
  X(kVariantSC, "SC", 2)
/* clang-format on */

#define VARIANT_SHIM_VARIANT_ENUMERATOR(name, word, value) name = value,
enum VariantShimVariant { VARIANT_SHIM_VARIANT_WORDS(VARIANT_SHIM_VARIANT_ENUMERATOR) };
#undef VARIANT_SHIM_VARIANT_ENUMERATOR

/* The entry a shim looks up in its main bundle and calls with the host's
   callback and its variant's flags. */
VARIANT_SHIM_EXTERN_C void* VARIANT_SHIM_CDECL QVPluginMain(void* host, uint32_t flags);

#endif
