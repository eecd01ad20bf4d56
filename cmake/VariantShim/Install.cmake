# The install rules of the bundles made by the functions: where each system's
# hosts look for VST 2 plug-ins, and what of a built bundle goes there.

include_guard(GLOBAL)

# The folder that variant_shim_install uses when given no DESTINATION: where
# the system's hosts look for VST 2 plug-ins of every user.
function(_variant_shim_default_install_destination out)
  if(APPLE)
    set(${out} "/Library/Audio/Plug-Ins/VST" PARENT_SCOPE)
  elseif(WIN32)
    # Relative: <prefix>/VstPlugins, with a prefix such as
    # C:/Program Files/Steinberg or C:/Program Files/Common Files.
    set(${out} "VstPlugins" PARENT_SCOPE)
  elseif(LINUX)
    set(${out} "lib/vst" PARENT_SCOPE)
  endif()
endfunction()

# Install rules for one bundle made by the functions. Generator expressions,
# because a shim made with MAIN gets its bundle at the end of its directory,
# which may come after this call.
function(_variant_shim_install_bundle target destination)
  if(LINUX)
    # install(TARGETS) for the binary, so that the build tree's run path is
    # not shipped. In the file layout the binary is the whole bundle and goes
    # flat into <destination>; in the bundle layout it goes into its bundle's
    # executable folder, with the Info.plist from the built bundle beside it.
    set(bundle_dir "$<TARGET_PROPERTY:${target},VARIANT_SHIM_BUNDLE_DIR>")
    set(is_file "$<STREQUAL:$<TARGET_PROPERTY:${target},VARIANT_SHIM_LAYOUT>,FILE>")
    set(bundle "${destination}/$<PATH:GET_FILENAME,${bundle_dir}>")
    install(TARGETS ${target}
      LIBRARY DESTINATION
        "$<IF:${is_file},${destination},${bundle}/$<PATH:RELATIVE_PATH,$<TARGET_FILE_DIR:${target}>,${bundle_dir}>>"
      ${ARGN})
    # In the file layout no file, into a folder that is there already: the
    # destination is made even for an empty list.
    install(FILES "$<$<NOT:${is_file}>:${bundle_dir}/Contents/Info.plist>"
      DESTINATION "$<IF:${is_file},${destination},${bundle}/Contents>" ${ARGN})
  else()
    # The target is the whole bundle: on macOS a bundle module installs as its
    # .vst folder (the executable, Info.plist and PkgInfo), and on Windows the
    # DLL holds its version resource.
    install(TARGETS ${target} LIBRARY DESTINATION "${destination}" ${ARGN})
  endif()
endfunction()
