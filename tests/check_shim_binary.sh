#!/usr/bin/env bash
# Checks a built shim binary against what a host may see of it:
#   - its dynamic symbol table defines exactly the six entry points;
#   - it needs nothing beyond the C and C++ runtime;
#   - it runs nothing of ours at load time: its .init_array is no larger than
#     that of an empty module linked the same way (the toolchain's own entry).
# usage: check_shim_binary.sh SHIM.so EMPTY_MODULE.so
set -euo pipefail
shim=$1
empty=$2
fail=0

exports=$(nm -D --defined-only "$shim" | awk '{print $3}' | sort | tr '\n' ' ')
expected="GetPluginFactory QVPluginMain VSTPluginMain bundleEntry bundleExit main_macho "
if [[ "$exports" != "$expected" ]]; then
  echo "exports: got '$exports', expected '$expected'"
  fail=1
fi

needed=$(readelf -d "$shim" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in
    libc.so.*|libstdc++.so.*|libm.so.*|libgcc_s.so.*|ld-linux*) ;;
    *) echo "unexpected dependency: $lib"; fail=1 ;;
  esac
done
if ldd "$shim" | grep -q "not found"; then
  echo "unresolved dependency:"; ldd "$shim"; fail=1
fi

section_size() {  # prints the size of section $2 in $1, 0 when absent
  local hex
  hex=$(readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] *//p' | awk -v name="$2" '$1 == name { print $5 }')
  echo $((16#${hex:-0}))
}
for section in .init_array .ctors .preinit_array; do
  got=$(section_size "$shim" "$section")
  base=$(section_size "$empty" "$section")
  if (( got > base )); then
    echo "$section: $got bytes in the shim, $base in an empty module: code of ours runs at load time"
    fail=1
  fi
done
if (( fail == 0 )); then echo "shim binary ok: exports [$exports], needs [$needed]"; fi
exit $fail
