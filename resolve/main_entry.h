// The one-time lookup of the main plug-in's entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi.h"

// The host's callback (VST 2's audioMasterCallback). Never dereferenced here:
// it is handed on exactly as received.
using HostCallback = void*;

// The main plug-in's entry, exported by the main bundle as kMainEntryName,
// of the type that main plug-ins declare it with (QVPluginMain in the
// header that platform/abi.h includes). Returns the VST 2 effect record for
// the requested variant, or null.
using MainEntryProc = decltype(&QVPluginMain);

// The name under which the main plug-in bundle exports its entry.
inline constexpr char kMainEntryName[] = "QVPluginMain";

// Size of the buffer that receives the shim bundle's file-system path,
// terminating zero included: paths of 1024 bytes or more cannot be resolved.
inline constexpr std::size_t kPathBufferSize = 1024;

// Finds the shim's own bundle by its identifier, derives the main bundle and
// the variant flags from the shim's path, and looks up the main entry.
// Leaves the results in gMainEntry (null on any failure) and gVariantFlags.
//
// Called once per process, by the first forwarding entry call, with the
// resolve lock held. May throw std::bad_alloc; the caller treats that as a
// failed lookup. The main bundle reference it creates is never released, and
// an entry is kept only once the platform has made its code stay loaded
// (platform/keep_loaded.h): gMainEntry points into it until the process exits,
// whatever the host loads and unloads meanwhile.
void ResolveMainEntry();
