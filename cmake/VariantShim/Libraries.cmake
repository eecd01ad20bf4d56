# The libraries that every shim links, made once per build: the tag parser,
# and the platform operations (our own layer on Linux and Windows,
# CoreFoundation on macOS), on Linux in two libraries, one per layout
# (_variant_shim_platform_library).

include_guard(GLOBAL)

function(_variant_shim_define_libraries)
  if(TARGET variant_shim_tag)
    return()
  endif()
  _variant_shim_require_supported_system()
  _variant_shim_require_cxx(VariantShim)
  _variant_shim_root(root)

  # The export list, for the linker and for C++ (VariantShim::Exports).
  _variant_shim_define_exports()
  # The main plug-in's header (VariantShim::Headers), which the shim's own
  # sources include too.
  _variant_shim_define_headers()

  add_library(variant_shim_tag STATIC "${root}/resolve/strip_variant_tag.cpp")
  _variant_shim_compile_settings(variant_shim_tag)
  _variant_shim_size_settings(variant_shim_tag)
  _variant_shim_deployment_target(variant_shim_tag)
  target_include_directories(variant_shim_tag INTERFACE "${root}")
  target_link_libraries(variant_shim_tag INTERFACE variant_shim_headers)
  add_library(VariantShim::VariantTag ALIAS variant_shim_tag)

  if(APPLE)
    add_library(variant_shim_platform STATIC
      "${root}/platform/apple/bundle_layout.cpp"
      "${root}/platform/apple/keep_loaded.cpp"
      "${root}/platform/apple/own_bundle.cpp"
      "${root}/platform/posix/file_identity.cpp")
    _variant_shim_compile_settings(variant_shim_platform)
    _variant_shim_size_settings(variant_shim_platform)
    _variant_shim_deployment_target(variant_shim_platform)
    target_link_libraries(variant_shim_platform PUBLIC "-framework CoreFoundation")
  elseif(WIN32)
    add_library(variant_shim_platform STATIC
      "${root}/platform/windows/corefoundation.cpp"
      "${root}/platform/windows/file_identity.cpp"
      "${root}/platform/windows/module_file.cpp"
      "${root}/platform/windows/modules.cpp"
      "${root}/platform/windows/own_bundle.cpp"
      "${root}/platform/windows/text.cpp"
      "${root}/platform/windows/version_resource.cpp"
      "${root}/platform/retain_count.cpp")
    _variant_shim_compile_settings(variant_shim_platform)
    _variant_shim_size_settings(variant_shim_platform)
  elseif(LINUX)
    _variant_shim_executable_layout(executable_folder executable_suffix)
    # Two libraries, which differ in the file layout's part of the layer
    # (platform/linux/file_bundles.h): variant_shim_platform takes folder and
    # file bundles, for a shim of the file layout and for what meets both
    # layouts (the tests, the test host, the probe);
    # variant_shim_platform_folders takes folders only, for a shim of the
    # bundle layout, which so carries none of the file layout's code.
    foreach(library IN ITEMS variant_shim_platform variant_shim_platform_folders)
      if(library STREQUAL "variant_shim_platform")
        set(file_bundles "${root}/platform/linux/file_bundles.cpp" "${root}/platform/linux/loaded_objects.cpp")
      else()
        set(file_bundles "${root}/platform/linux/no_file_bundles.cpp")
      endif()
      add_library(${library} STATIC
        "${root}/platform/linux/bundle_layout.cpp"
        "${root}/platform/linux/corefoundation.cpp"
        "${root}/platform/linux/info_plist.cpp"
        "${root}/platform/linux/loaded_object.cpp"
        "${root}/platform/linux/mapped_file.cpp"
        "${root}/platform/linux/own_bundle.cpp"
        "${root}/platform/posix/file_identity.cpp"
        "${root}/platform/retain_count.cpp"
        ${file_bundles})
      _variant_shim_compile_settings(${library})
      _variant_shim_size_settings(${library})
      target_link_libraries(${library} PUBLIC ${CMAKE_DL_LIBS})
      # The folder a bundle's executable lies in, as this build lays it out:
      # the machine this code is built for, which need not be the kernel's
      # (a 32-bit build on a 64-bit kernel).
      target_compile_definitions(${library} PRIVATE "VARIANT_SHIM_EXECUTABLE_FOLDER=\"${executable_folder}\"")
    endforeach()
    target_include_directories(variant_shim_platform_folders INTERFACE "${root}")
    target_link_libraries(variant_shim_platform_folders INTERFACE variant_shim_headers)
  endif()
  target_include_directories(variant_shim_platform INTERFACE "${root}")
  target_link_libraries(variant_shim_platform INTERFACE variant_shim_headers)
  add_library(VariantShim::Platform ALIAS variant_shim_platform)
endfunction()

# Sets <out> to the platform library that a shim of <layout> (BUNDLE or FILE)
# links: on Linux, the one that takes folder bundles only for BUNDLE; the one
# library of the system otherwise.
function(_variant_shim_platform_library out layout)
  if(LINUX AND layout STREQUAL "BUNDLE")
    set(${out} variant_shim_platform_folders PARENT_SCOPE)
  else()
    set(${out} variant_shim_platform PARENT_SCOPE)
  endif()
endfunction()
