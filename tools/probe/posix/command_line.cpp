/*
 * Copies the arguments after the program's name, giving none where argc is zero.
 */
#include "tools/probe/command_line.h"

namespace variant_shim::probe {

std::vector<std::string> Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace variant_shim::probe
