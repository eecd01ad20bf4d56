// The command line's arguments after the program's name, as UTF-8: as given
// on POSIX systems (posix/command_line.cpp); on Windows read from the UTF-16
// command line (windows/command_line.cpp), because `argv` holds them in the
// ANSI code page, which loses every character outside it.
#pragma once

#include <string>
#include <vector>

namespace variant_shim::probe {

std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace variant_shim::probe
