# A target system for which the shim has no layer: FreeBSD, a Unix without
# glibc. Given to the refusals project through the CMAKE_TOOLCHAIN_FILE
# environment variable, with no language enabled, so that the configure
# step needs no FreeBSD compiler on the machine that runs it.
set(CMAKE_SYSTEM_NAME FreeBSD)
