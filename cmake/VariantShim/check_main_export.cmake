# Run by the main plug-in's link step (cmake -P, MainExport.cmake): fails the
# build where the linked main plug-in does not export QVPluginMain, in every
# slice of a universal binary, and removes the binary, so that the next build
# links it again and fails again instead of taking it for up to date.
#
#   -D BINARY=<file>  -D FORMAT=ELF|MACHO|PE  -D TOOL=<nm or objdump>
#   -D "SLICES=<arch>,<arch>"   (MACHO; empty for a thin binary)
#   -D TARGET=<target>
#   -D UNCHECKED=ON     for a test's main plug-in that lacks the entry on purpose
#
# ELF: `nm -D --defined-only` lists the dynamic symbols the binary defines.
# Mach-O: `nm -gU -arch <slice>` its external defined symbols, with the
# leading underscore. PE: `objdump -p` its export table; an export that
# forwards to another DLL has no code in this one and counts as missing.
cmake_minimum_required(VERSION 3.25)

set(entry QVPluginMain)
if(UNCHECKED)
  return()
endif()

# Sets <out> to what <entry> lacks in the output of TOOL <arguments>, "" where
# it is there.
function(_missing_in out)
  execute_process(COMMAND "${TOOL}" ${ARGN} "${BINARY}" RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "variant shim: ${TOOL} could not read ${BINARY} (${rc}): ${err}")
  endif()
  set(${out} "" PARENT_SCOPE)
  if(FORMAT STREQUAL "ELF")
    if(NOT text MATCHES "(^|\n)[0-9a-fA-F]* *[TtWiV] ${entry}(@@?[^\n]*)?(\n|$)")
      set(${out} "does not export ${entry}" PARENT_SCOPE)
    endif()
  elseif(FORMAT STREQUAL "MACHO")
    if(NOT text MATCHES "(^|\n)[0-9a-fA-F]* *[TtWiS] _${entry}(\n|$)")
      set(${out} "does not export ${entry}" PARENT_SCOPE)
    endif()
  else()
    # "[Ordinal/Name Pointer] Table" gives each name's index into the
    # "Export Address Table", whose entry says "Export RVA" for code in this
    # DLL, "Forwarder RVA -- OTHER.Name" for a forward.
    string(FIND "${text}" "[Ordinal/Name Pointer] Table" names_at)
    string(FIND "${text}" "Export Address Table -- " addresses_at)
    if(names_at EQUAL -1 OR addresses_at EQUAL -1)
      set(${out} "exports nothing" PARENT_SCOPE)
      return()
    endif()
    string(SUBSTRING "${text}" ${names_at} -1 names)
    string(REGEX MATCH "^[^\n]*\n([^\n]+\n)*" names "${names}")
    if(NOT names MATCHES "\n[ \t]*\\[ *([0-9]+)\\][^\n]* ${entry}\n")
      set(${out} "does not export ${entry}" PARENT_SCOPE)
      return()
    endif()
    set(index "${CMAKE_MATCH_1}")
    string(SUBSTRING "${text}" ${addresses_at} -1 addresses)
    string(REGEX MATCH "^[^\n]*\n([^\n]+\n)*" addresses "${addresses}")
    if(addresses MATCHES "\n[ \t]*\\[ *${index}\\][^\n]*Forwarder RVA -- ([^\n]*)")
      set(${out} "exports ${entry} only as a forward to ${CMAKE_MATCH_1}, which is not this DLL's code" PARENT_SCOPE)
    elseif(NOT addresses MATCHES "\n[ \t]*\\[ *${index}\\][^\n]*Export RVA")
      set(${out} "does not export ${entry}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(missing "")
if(FORMAT STREQUAL "ELF")
  _missing_in(missing -D --defined-only)
elseif(FORMAT STREQUAL "MACHO")
  string(REPLACE "," ";" slices "${SLICES}")
  if(NOT slices)
    _missing_in(missing -gU)
  endif()
  foreach(slice IN LISTS slices)
    _missing_in(slice_missing -gU -arch ${slice})
    if(slice_missing)
      set(missing "${slice_missing} in its ${slice} slice")
      break()
    endif()
  endforeach()
elseif(FORMAT STREQUAL "PE")
  _missing_in(missing -p)
else()
  message(FATAL_ERROR "check_main_export.cmake: FORMAT \"${FORMAT}\" is none of ELF, MACHO and PE")
endif()

if(missing)
  file(REMOVE "${BINARY}")
  if(FORMAT STREQUAL "PE")
    set(how "On Windows a DLL that marks nothing __declspec(dllexport) exports every function, but one that marks any exports only those, and a module definition file (.def) exports only what it lists: define the entry with the macro, or list QVPluginMain in the .def file as a function of this DLL.")
  else()
    set(how "Under hidden visibility (-fvisibility=hidden, <LANG>_VISIBILITY_PRESET hidden) only what the macro marks is exported.")
  endif()
  message(FATAL_ERROR "variant shim: the main plug-in ${TARGET}, ${BINARY}, ${missing}, so its shims would "
    "hand their hosts null. Define the entry as <variant_shim/main_plugin.h> declares it, with "
    "VARIANT_SHIM_MAIN_EXPORT:\n"
    "  VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void* host, uint32_t flags)\n"
    "${how} The binary was removed, so that the next build links it again.")
endif()
