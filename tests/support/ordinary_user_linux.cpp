// Who a host runs as on Linux: tests/as_ordinary_user.sh decides it, for
// these tests as for CTest's user runs; on other systems the tests run as an
// ordinary user already and need no such prefix.

#include "support/ordinary_user.h"
#include "support/run_process.h"

namespace variant_shim::test {

std::vector<std::string> OrdinaryUserPrefix(const std::string& program, std::string& why) {
  why.clear();
  std::vector<std::string> prefix = {"/bin/sh", AS_ORDINARY_USER_SCRIPT};
  std::vector<std::string> check = prefix;
  check.insert(check.end(), {"--check", program});
  const ProcessResult r = RunProcess(check);
  if (r.exited && r.status == 0) return prefix;
  why = r.out + r.err;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (why.empty()) why = "tests/as_ordinary_user.sh --check failed (status " + std::to_string(r.status) + ")";
  return {};
}

}  // namespace variant_shim::test
