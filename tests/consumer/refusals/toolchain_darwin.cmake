# macOS as the target system, given to the refusals project through the
# CMAKE_TOOLCHAIN_FILE environment variable with no language enabled: for
# the refusals that depend on the system alone, which need no compiler of
# it on the machine that runs them.
set(CMAKE_SYSTEM_NAME Darwin)
