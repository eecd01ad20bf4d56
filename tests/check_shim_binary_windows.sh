#!/usr/bin/env bash
# Checks a built shim DLL against what a host may see of it:
#   - its export table names exactly the names of the Windows export list
#     (VSTPluginMain, main and QVPluginMain), which the build writes from the
#     one export list in cmake/VariantShim/Exports.cmake;
#   - it imports only from the system's own DLLs: KERNEL32 and the C runtime
#     (msvcrt, or the universal C runtime's ucrtbase and api-ms-win-crt-*);
#   - it runs nothing of ours at load time: its constructor and C runtime
#     initialiser tables are no larger than those of an empty module linked
#     the same way (the toolchain's own start-up code), but for the thread
#     library's TLS callback.
# usage: check_shim_binary_windows.sh OBJDUMP EXPORTS_LIST SHIM.dll EMPTY_MODULE.dll
set -euo pipefail
# shellcheck source=check_shim_binary_steps.sh
. "$(dirname "${BASH_SOURCE[0]}")/check_shim_binary_steps.sh"
objdump=$1
list=$2
shim=$3
empty=$4
fail=0

read_export_list "$list"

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
compare_with_empty_module .ctors .init_array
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

# On 32-bit x86 a host calls the entries with the C calling convention: the
# caller removes the arguments, so an entry returns with a plain `ret`. A
# `ret $N` is a callee that removes N bytes itself (stdcall), which leaves the
# host's stack pointer N bytes off: a fault that need not crash at once. Each
# entry's code is followed from its export address through the jumps it makes
# (a tail jump's `ret` is the entry's return too), not into what it calls.
# This needs the DLL's symbol table, to know where each piece of code ends.
# x86-64 has one calling convention, so there is nothing to check.
convention=""
if [[ "$("$objdump" -f "$shim")" == *pei-i386* ]]; then
  base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$private")
  declare -A rvas=()
  while read -r index rva; do rvas[$index]=$rva; done < <(
    sed -n 's/^\s*\[ *\([0-9]*\)\] +base\[ *[0-9]*\] *\([0-9a-f]*\) Export RVA$/\1 \2/p' <<<"$private")
  starts=""
  while read -r index name; do
    [[ -n "${rvas[$index]:-}" ]] || { echo "$name: not in the export address table"; fail=1; continue; }
    starts+="$name=$(printf '%08x' $((16#$base + 16#${rvas[$index]}))) "
  done < <(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *\([0-9]*\)\] *\(.*\)$/\1 \2/p' <<<"$private")
  # One line per entry: "NAME ok", "NAME bad ADDRESS INSTRUCTION", "NAME no-ret"
  # or "NAME no-symbol".
  verdicts=$("$objdump" -d --no-show-raw-insn "$shim" | awk -v starts="$starts" '
    /^[0-9a-f]+ <.*>:$/ {
      block = substr($0, index($0, "<") + 1); sub(/>:$/, "", block)
      at[$1] = block; size[block] = 0; next
    }
    /^ *[0-9a-f]+:\t/ && block != "" {
      split($0, part, "\t"); size[block]++
      where[block, size[block]] = substr(part[1], 1, length(part[1]) - 1); insn[block, size[block]] = part[2]
    }
    END {
      n = split(starts, entry, " ")
      for (e = 1; e <= n; e++) {
        split(entry[e], pair, "=")
        if (!(pair[2] in at)) { print pair[1], "no-symbol"; continue }
        for (b in seen) delete seen[b]
        queue[1] = at[pair[2]]; seen[queue[1]] = 1; head = 1; tail = 1; rets = 0; bad = ""
        while (head <= tail) {
          b = queue[head++]
          for (i = 1; i <= size[b]; i++) {
            text = insn[b, i]
            if (text ~ /^ret/) { rets++; if (text ~ /\$/ && bad == "") bad = where[b, i] " " text }
            if (text ~ /^j/ && index(text, "<") > 0) {
              target = substr(text, index(text, "<") + 1); sub(/[+>].*$/, "", target)
              if ((target in size) && !(target in seen)) { seen[target] = 1; queue[++tail] = target }
            }
          }
        }
        if (bad != "") print pair[1], "bad", bad
        else if (rets == 0) print pair[1], "no-ret"
        else print pair[1], "ok"
      }
    }')
  while read -r name verdict rest; do
    case "$verdict" in
      ok) ;;
      bad) echo "$name returns with '${rest#* }' at ${rest%% *}: it removes its own arguments, not the C calling convention"; fail=1 ;;
      no-ret) echo "$name: no return found in its code"; fail=1 ;;
      no-symbol) echo "$name: no symbol at its export address, so its code cannot be read"; fail=1 ;;
    esac
  done <<<"$verdicts"
  convention=", cdecl returns"
fi

if (( fail == 0 )); then echo "shim DLL ok: exports [$exports], imports [$imports]$convention"; fi
exit $fail
