# The layout of a bundle on each system: the folder <Name>.vst with its
# Info.plist (and PkgInfo on macOS) around the executable (the BUNDLE layout),
# or one file (the FILE layout): on Windows the DLL <Name>.dll with its version
# resource, on Linux the shared object <Name>.so, whose identifier note a shim
# carries (platform/linux/identifier_note.h).

include_guard(GLOBAL)

# Where a bundle's executable lies below <Name>.vst/Contents, and the ending of
# its file name: Contents/MacOS/<Name> on macOS, as CFBundle expects it, and
# Contents/<processor>-linux/<Name>.so, the layout of Linux VST 3 bundles.
function(_variant_shim_executable_layout folder suffix)
  if(APPLE)
    set(${folder} "MacOS" PARENT_SCOPE)
    set(${suffix} "" PARENT_SCOPE)
  elseif(LINUX)
    set(${folder} "${CMAKE_SYSTEM_PROCESSOR}-linux" PARENT_SCOPE)
    set(${suffix} ".so" PARENT_SCOPE)
  endif()
endfunction()

# Gives <target> the bundle layout <dir>/<bundle>.vst and writes its Info.plist;
# in the FILE <layout> (checked by _variant_shim_check_layout) makes it
# <dir>/<bundle>.dll with its version resource on Windows and <dir>/<bundle>.so
# on Linux. Records <layout> on <target> as VARIANT_SHIM_LAYOUT.
function(_variant_shim_bundle_layout target bundle identifier dir version layout)
  _variant_shim_require_supported_system()
  set_property(TARGET ${target} PROPERTY VARIANT_SHIM_LAYOUT ${layout})
  if(WIN32)
    _variant_shim_windows_layout(${target} "${bundle}" "${identifier}" "${dir}" "${version}")
    return()
  endif()
  if(LINUX AND layout STREQUAL "FILE")
    # The identifier is in the shim's note; a main plug-in needs none: its
    # shims find it by its path alone.
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME "${bundle}"
      PREFIX ""
      SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY "${dir}$<0:>")
    set_property(TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR "${dir}/${bundle}.so")
    return()
  endif()
  _variant_shim_root(root)
  set(_VS_EXECUTABLE "${bundle}")
  set(_VS_IDENTIFIER "${identifier}")
  set(_VS_NAME "${bundle}")
  set(_VS_VERSION "${version}")
  set(plist "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle/Info.plist")
  configure_file("${root}/Info.plist.in" "${plist}" @ONLY)

  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${bundle}")
  if(APPLE)
    # A MODULE that is a BUNDLE links with -bundle into
    # <dir>/<bundle>.vst/Contents/MacOS/<bundle>. CMake writes the Info.plist
    # there when it generates; the copies below restore both files at every
    # build, so that a bundle whose folder was removed since is whole again.
    set(pkginfo "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle/PkgInfo")
    file(CONFIGURE OUTPUT "${pkginfo}" CONTENT "BNDL????")
    set_target_properties(${target} PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION vst
      MACOSX_BUNDLE_INFO_PLIST "${plist}"
      LIBRARY_OUTPUT_DIRECTORY "${dir}$<0:>")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${plist}" "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/Info.plist"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${pkginfo}" "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/PkgInfo"
      VERBATIM)
  elseif(LINUX)
    _variant_shim_executable_layout(folder suffix)
    # The generator expression keeps multi-config generators from adding a
    # per-configuration folder: a bundle's layout is fixed.
    set(contents "${dir}/${bundle}.vst/Contents")
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX "${suffix}"
      LIBRARY_OUTPUT_DIRECTORY "${contents}/${folder}$<0:>")
    # Copied at every build, so that a bundle whose folder was removed since
    # the configure step is whole again.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${plist}" "${contents}/Info.plist"
      VERBATIM)
  endif()
  set_property(TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR "${dir}/${bundle}.vst")
endfunction()

# Compiles the version resource <rc> into <target>. windres, as CMake calls it
# for an .rc source, gets the target's compile definitions, the vendor's own
# among them, and hands them to its preprocessor through a shell, where a
# definition holding "<" or ">" (CONFIG=<plug/config.h>) redirects and breaks
# the build. The resource needs none of them: windres compiles it here with
# our own include folder alone, and the object joins the target's sources
# (target_sources: a vendor's target_link_libraries may be of the plain
# signature, which takes no PRIVATE). Another resource compiler (MSVC's rc)
# takes no shell, and compiles the .rc as a source.
function(_variant_shim_version_resource target rc)
  get_filename_component(name "${CMAKE_RC_COMPILER}" NAME)
  if(NOT name MATCHES "windres")
    target_sources(${target} PRIVATE "${rc}")
    return()
  endif()
  get_filename_component(folder "${rc}" DIRECTORY)
  set(object "${rc}.obj")
  add_custom_command(OUTPUT "${object}"
    COMMAND "${CMAKE_RC_COMPILER}" -O coff -I "${folder}" -i "${rc}" -o "${object}"
    DEPENDS "${rc}"
    COMMENT "Building the version resource of ${target}"
    VERBATIM)
  set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE "${object}")
endfunction()

# Windows: <target> becomes the DLL <dir>/<name>.dll (no "lib" prefix, and
# no per-configuration folder), with a version resource that declares the
# identifier as "BundleIdentifier", by which a shim finds its own DLL among
# the loaded modules, and the name and version that Windows shows in the
# file's properties.
function(_variant_shim_windows_layout target name identifier dir version)
  _variant_shim_root(root)
  string(REGEX MATCHALL "[0-9]+" numbers "${version}")
  list(APPEND numbers 0 0 0 0)
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," _VS_VERSION_NUMBERS)
  set(_VS_IDENTIFIER "${identifier}")
  set(_VS_NAME "${name}")
  set(_VS_VERSION "${version}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources/version.rc")
  configure_file("${root}/VersionInfo.rc.in" "${rc}" @ONLY)
  _variant_shim_version_resource(${target} "${rc}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}"
    PREFIX ""
    SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY "${dir}$<0:>")
  set_property(TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR "${dir}/${name}.dll")
endfunction()

# Links the main plug-in <target> so that its calls to its own exported
# functions reach its own, whoever loaded what before it. A host that loads
# plug-ins RTLD_GLOBAL puts a shim's entries (VSTPluginMain, QVPluginMain, ...)
# first in the process's scope, and an ELF module's calls to its own default-
# visibility functions go through that scope: a QVPluginMain that calls its
# own VSTPluginMain would reach the shim's and come back without end, and a
# VSTPluginMain that returns QVPluginMain(host, 0) would get the shim's inert
# one. -Bsymbolic-functions binds those calls at link time (GNU ld, gold and
# lld take it); it leaves data and exports as they are. A DLL's calls to its
# own functions never go through its exports, and Apple's two-level
# namespace binds a Mach-O image's references to the image that defines them,
# so neither needs anything.
function(_variant_shim_main_link_settings target)
  if(LINUX)
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
  endif()
endfunction()
