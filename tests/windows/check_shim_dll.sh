#!/usr/bin/env bash
# Checks a built shim DLL against what a host may see of it:
#   - its export table names exactly the names of the Windows export list
#     (VSTPluginMain, main and QVPluginMain), which the build writes from the
#     one export list in cmake/VariantShim.cmake;
#   - it imports only from the system's own DLLs: KERNEL32 and the C runtime
#     (msvcrt, or the universal C runtime's ucrtbase and api-ms-win-crt-*);
#   - it runs nothing of ours at load time: its constructor and C runtime
#     initialiser tables are no larger than those of an empty module linked
#     the same way (the toolchain's own start-up code), but for the thread
#     library's TLS callback.
# usage: check_shim_dll.sh OBJDUMP EXPORTS_LIST SHIM.dll EMPTY_MODULE.dll
set -euo pipefail
objdump=$1
list=$2
shim=$3
empty=$4
fail=0

expected=$(sort "$list" | tr '\n' ' ')
if [[ -z "${expected// /}" ]]; then
  echo "the export list $list is empty"
  exit 1
fi

private=$("$objdump" -p "$shim")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$private" | sed -n 's/^\s*\[ *[0-9]*\] *//p' | sort | tr '\n' ' ')
if [[ "$exports" != "$expected" ]]; then
  echo "exports: got '$exports', expected '$expected'"
  fail=1
fi

imports=$(sed -n 's/^\s*DLL Name: *//p' <<<"$private" | sort -u | tr '\n' ' ')
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
    *) echo "unexpected import: $dll"; fail=1 ;;
  esac
done
if [[ -z "$imports" ]]; then echo "no import table found"; fail=1; fi

section_size() {  # prints the size of section $2 in $1, 0 when absent
  local hex
  hex=$("$objdump" -h "$1" | awk -v name="$2" '$2 == name { print $3 }')
  echo $((16#${hex:-0}))
}
for section in .ctors .init_array; do
  got=$(section_size "$shim" "$section")
  base=$(section_size "$empty" "$section")
  if (( got > base )); then
    echo "$section: $got bytes in the shim, $base in an empty module: a constructor of ours runs at load time"
    fail=1
  fi
done
# .CRT holds the C runtime's initialiser and TLS callback tables. The one
# entry a shim may add to the empty module's is the TLS callback of the POSIX
# thread library, which the C++ runtime's exception support brings along.
allowed=0
symbols=$("$objdump" -t "$shim")
if grep -Eq ' _?__dyn_tls_pthread(@[0-9]+)?$' <<<"$symbols"; then
  [[ "$("$objdump" -f "$shim")" == *pe*-x86-64* ]] && allowed=8 || allowed=4
fi
got=$(section_size "$shim" .CRT)
base=$(section_size "$empty" .CRT)
if (( got > base + allowed )); then
  echo ".CRT: $got bytes in the shim, $base in an empty module (+$allowed allowed): code of ours runs at load time"
  fail=1
fi
if (( fail == 0 )); then echo "shim DLL ok: exports [$exports], imports [$imports]"; fi
exit $fail
