# Builds the consumer project with MODE=subdirectory, MODE=fetchcontent or
# MODE=package, loads
# each of its shims in the test host, built and then installed, and checks
# what the host receives. In package mode the package comes from a tree that
# was configured but never built, as `cmake --install` must allow. With
# LAYOUT=FILE the project is built in the Linux file layout: each bundle is
# one .so file, which carries its identifier in its note where it is a shim.
# Then its product test: failing on the two shims that give one effect,
# passing without one of them; in package mode left out, with its message,
# until the package holds a probe.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/script_steps.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(layout "")
if(LAYOUT)
  set(layout -D CONSUMER_LAYOUT=${LAYOUT})
endif()
set(project "${CMAKE_CURRENT_LIST_DIR}/project")
set(build "${WORK_DIR}/build")
set(settings -G "${GENERATOR}" -D CMAKE_CXX_COMPILER=${CXX_COMPILER} -D CMAKE_BUILD_TYPE=Release)
if(OSX_ARCHITECTURES)
  # Through the environment variable that CMake documents for its default: a
  # list cannot cross the argument lists of this script intact.
  string(REPLACE "," ";" architectures "${OSX_ARCHITECTURES}")
  set(ENV{CMAKE_OSX_ARCHITECTURES} "${architectures}")
endif()

if(MODE STREQUAL "package")
  set(package_build "${WORK_DIR}/variant-shim")
  set(package "${WORK_DIR}/package")
  run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${package_build}" ${settings}
    -D VARIANT_SHIM_BUILD_TESTS=OFF -D VARIANT_SHIM_BUILD_BENCHMARKS=OFF)
  run("${CMAKE_COMMAND}" --install "${package_build}" --prefix "${package}")
  if(NOT EXISTS "${package}/share/VariantShim/cmake/VariantShimConfig.cmake")
    message(FATAL_ERROR "the unbuilt tree installed no package")
  endif()
  if(EXISTS "${package}/bin/variant-shim-probe")
    message(FATAL_ERROR "the unbuilt tree installed a probe")
  endif()
  run("${CMAKE_COMMAND}" -S "${project}" -B "${build}" ${settings} -D USE_PACKAGE=ON
    -D CMAKE_PREFIX_PATH=${package} -D README=${SOURCE_DIR}/README.md ${layout})
  if(NOT run_output MATCHES "variant_shim_add_product_test\\(consumer_plug\\) in [^\n]*: no test: this build has no variant-shim-probe")
    message(FATAL_ERROR "a package without a probe, and no message that the product test is left out:\n${run_output}")
  endif()
  if(NOT EXISTS "${package}/include/variant_shim/main_plugin.h")
    message(FATAL_ERROR "the package installed no header")
  endif()
elseif(MODE STREQUAL "fetchcontent")
  # The source tree stands in for the repository: no network.
  run("${CMAKE_COMMAND}" -S "${project}" -B "${build}" ${settings} -D USE_FETCHCONTENT=ON
    -D FETCHCONTENT_SOURCE_DIR_VARIANT_SHIM=${SOURCE_DIR} -D FETCHCONTENT_FULLY_DISCONNECTED=ON ${layout})
else()
  # With the demo, as README offers it to a vendor: it must stay in the
  # subdirectory's own folder, and out of the vendor's install.
  run("${CMAKE_COMMAND}" -S "${project}" -B "${build}" ${settings} -D VARIANT_SHIM_SOURCE_DIR=${SOURCE_DIR}
    -D README=${SOURCE_DIR}/README.md -D VARIANT_SHIM_BUILD_DEMO=ON ${layout})
endif()
run("${CMAKE_COMMAND}" --build "${build}")

# A bundle's executable is Contents/${BUNDLE_MACHINE_FOLDER}/<name>${BUNDLE_BINARY_SUFFIX};
# a bundle on Apple also holds PkgInfo.
if(BUNDLE_MACHINE_FOLDER STREQUAL "MacOS")
  set(bundle_extras "PkgInfo")
else()
  set(bundle_extras "")
endif()

# The identifier each bundle of <tag> ("" for the main bundle) declares.
function(identifier_of tag out)
  if(tag STREQUAL "Mono SC")
    set(${out} "com.example.consumer.ConsumerPlug-MonoSC" PARENT_SCOPE)
  elseif(tag STREQUAL "")
    set(${out} "com.example.consumer.ConsumerPlug" PARENT_SCOPE)
  else()
    set(${out} "com.example.consumer.Consumer Plug (${tag}).Vst.1" PARENT_SCOPE)
  endif()
endfunction()

# Loads <folder>/Consumer Plug (<tag>).vst (in the file layout the file
# <folder>/Consumer Plug (<tag>).so) and expects the flags <flags>.
function(expect_shim folder tag flags)
  set(shim "${folder}/Consumer Plug (${tag}).vst/Contents/${BUNDLE_MACHINE_FOLDER}/Consumer Plug (${tag})${BUNDLE_BINARY_SUFFIX}")
  if(LAYOUT STREQUAL "FILE")
    set(shim "${folder}/Consumer Plug (${tag}).so")
  endif()
  run("${TEST_HOST}" "load=${shim}" "vst=20000" "record")
  # The magic 'VstP', and the unique ID 'CPl0' plus the flags.
  if(NOT run_output MATCHES "vst 20000 [0-9a-f]+\nrecord 56737450 43506c3${flags}\n")
    message(FATAL_ERROR "${shim}: expected flags ${flags}, the host got:\n${run_output}")
  endif()
endfunction()

# In the file layout: that <folder> holds exactly the files of <tags> ("" for
# the main plug-in), flat, and that each shim's note declares its identifier
# (read with readelf, of the binutils the tests need).
function(expect_files folder)
  set(expected "")
  foreach(tag IN LISTS ARGN)
    if(tag STREQUAL "")
      list(APPEND expected "Consumer Plug.so")
      continue()
    endif()
    set(name "Consumer Plug (${tag}).so")
    list(APPEND expected "${name}")
    identifier_of("${tag}" identifier)
    run(readelf -nW "${folder}/${name}")
    string(HEX "${identifier}" hex)
    string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
    if(NOT run_output MATCHES "VariantShim[^\n]*description data: ${hex}00")
      message(FATAL_ERROR "${name}: its note does not declare \"${identifier}\":\n${run_output}")
    endif()
  endforeach()
  expect_folder_holds("${folder}" "${expected}")
endfunction()

# Checks that <folder> holds exactly the bundles of <tags> ("" for the main
# bundle) and that each Info.plist has the version and identifier it must.
function(expect_bundles folder)
  if(LAYOUT STREQUAL "FILE")
    expect_files("${folder}" "${ARGN}")  # quoted: the main bundle's tag is ""
    return()
  endif()
  set(expected "")
  foreach(tag IN LISTS ARGN)
    if(tag STREQUAL "")
      set(name "Consumer Plug")
    else()
      set(name "Consumer Plug (${tag})")
    endif()
    list(APPEND expected "${name}.vst/Contents/Info.plist"
      "${name}.vst/Contents/${BUNDLE_MACHINE_FOLDER}/${name}${BUNDLE_BINARY_SUFFIX}")
    foreach(extra IN LISTS bundle_extras)
      list(APPEND expected "${name}.vst/Contents/${extra}")
    endforeach()
    file(READ "${folder}/${name}.vst/Contents/Info.plist" plist)
    string(REGEX MATCH "<key>CFBundleVersion</key>[\t\n ]*<string>([^<]*)</string>" _ "${plist}")
    if(NOT CMAKE_MATCH_1 STREQUAL "2.1")
      message(FATAL_ERROR "${name}: version \"${CMAKE_MATCH_1}\", not the main bundle's 2.1")
    endif()
    identifier_of("${tag}" identifier)
    string(REGEX MATCH "<key>CFBundleIdentifier</key>[\t\n ]*<string>([^<]*)</string>" _ "${plist}")
    if(NOT CMAKE_MATCH_1 STREQUAL identifier)
      message(FATAL_ERROR "${name}: identifier \"${CMAKE_MATCH_1}\", not \"${identifier}\"")
    endif()
  endforeach()
  expect_folder_holds("${folder}" "${expected}")
endfunction()

# In the build tree, all four shims beside the main bundle.
expect_bundles("${build}/vst" "" Mono SC "Mono SC" "SC Mono")
foreach(shim "Mono|1" "SC|2" "Mono SC|3" "SC Mono|3")
  string(REPLACE "|" ";" shim "${shim}")
  expect_shim("${build}/vst" ${shim})
endforeach()

# Installed: the component first, to the default folder, then the rest.
set(prefix "${WORK_DIR}/prefix")
if(BUNDLE_MACHINE_FOLDER STREQUAL "MacOS")
  # The default folder on macOS is the system's /Library/Audio/Plug-Ins/VST,
  # whatever the prefix: the install is staged below DESTDIR instead.
  set(stage "${WORK_DIR}/stage")
  set(ENV{DESTDIR} "${stage}")
  set(default_folder "${stage}/Library/Audio/Plug-Ins/VST")
  set(explicit_folder "${stage}${prefix}/explicit")
else()
  set(default_folder "${prefix}/lib/vst")
  set(explicit_folder "${prefix}/explicit")
endif()
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}" --component plugins)
if(EXISTS "${explicit_folder}")
  message(FATAL_ERROR "the plugins component installed what it does not hold")
endif()
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")
expect_bundles("${default_folder}" "" Mono SC "Mono SC")
expect_bundles("${explicit_folder}" "" "SC Mono")
foreach(shim "Mono|1" "SC|2" "Mono SC|3")
  string(REPLACE "|" ";" shim "${shim}")
  expect_shim("${default_folder}" ${shim})
endforeach()
expect_shim("${explicit_folder}" "SC Mono" 3)
# A project that adds ours as a subdirectory installs its bundles, not our
# package, nor the probe or the demo, which it built in our folder.
if(MODE STREQUAL "fetchcontent" AND EXISTS "${prefix}/share/VariantShim")
  message(FATAL_ERROR "the vendor's install holds the VariantShim package")
endif()
if(MODE STREQUAL "subdirectory")
  if(EXISTS "${prefix}/share/VariantShim")
    message(FATAL_ERROR "the vendor's install holds the VariantShim package")
  endif()
  file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
  list(FILTER installed INCLUDE REGEX "variant-shim-probe|Demo")
  if(installed)
    message(FATAL_ERROR "the vendor's install holds the probe or the demo: ${installed}")
  endif()
  if(NOT EXISTS "${build}/variant-shim/vst/Demo.vst" AND NOT EXISTS "${build}/variant-shim/vst/Demo.dll")
    message(FATAL_ERROR "the demo was not built in the subdirectory's own folder, ${build}/variant-shim/vst")
  endif()
endif()

# The product test: the probe, with --strict, over the main and its shims in
# one call, which sees that "Mono SC" and "SC Mono" hand a host one effect.
if(MODE STREQUAL "package")
  # The probe, built and installed with the package, makes the test.
  run("${CMAKE_COMMAND}" --build "${package_build}" --target variant-shim-probe)
  run("${CMAKE_COMMAND}" --install "${package_build}" --prefix "${package}")
  run("${CMAKE_COMMAND}" "${build}")
  run("${CMAKE_COMMAND}" --build "${build}")
endif()
expect_product_test("${build}"
  "Consumer Plug \\(SC Mono\\)[^\n]*: warning: Its effect's unique ID CPl3 is also that of [^\n]*/Consumer Plug \\(Mono SC\\)"
  "\\.(vst|so)")
message(STATUS "consumer (${MODE} ${LAYOUT}): each shim, built and installed, hands the host its flags, and the "
  "product test fails on two shims of one effect and passes without")
