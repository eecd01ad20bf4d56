#!/usr/bin/env bash
# Checks a built shim binary against what a host may see of it:
#   - the entries that entry/entry.cpp defines are the names of the export list;
#   - its symbol table exports exactly those names (on Apple with the leading
#     underscore of Mach-O names, in every architecture slice);
#   - it needs nothing beyond the C and C++ runtime (on Apple: CoreFoundation,
#     libc++ and libSystem);
#   - it runs nothing of ours at load time: on Linux its .init_array is no
#     larger than that of an empty module linked the same way (the toolchain's
#     own entry); on Apple it has no section of initialisers or terminators
#     at all, by type or by name;
#   - on Apple, what a Mac's loader and host go by: the binary holds every
#     slice the build makes (lipo -verify_arch), each slice is of file type
#     MH_BUNDLE (otool -hv), an arm64 slice carries the ad-hoc signature that
#     the linker writes (codesign -dv; a Mac loads no unsigned arm64 code),
#     and the binary lies in a bundle's Contents/MacOS beside a
#     Contents/Info.plist that plutil -lint accepts;
#   - on Linux, its identifier note (platform/linux/identifier_note.h): a
#     file-layout shim carries the one NOTE names, in a PT_NOTE segment; a
#     bundle-layout shim carries none. The note is data: the comparison of
#     load-time sections with the empty module is the same for both.
# usage: check_shim_binary.sh [--archs ARCHS] EXPORTS_LIST ENTRY_SOURCE SHIM EMPTY_MODULE [NOTE]
#        check_shim_binary.sh --every --archs ARCHS EXPORTS_LIST ENTRY_SOURCE FOLDER...
#   EXPORTS_LIST  the build's exports.txt, one name a line, written from the
#                 one export list in cmake/VariantShim/Exports.cmake
#   --archs       on Apple, and needed there: the slices the build makes,
#                 comma-separated (arm64,x86_64)
#   EMPTY_MODULE  the empty module of the Linux comparison (unread on Apple)
#   NOTE          the identifier the note must declare; without it, or "-",
#                 the shim must carry no note
#   --every       Apple: checks every shim binary under the FOLDERs (a file in
#                 NAME (TAG).vst/Contents/MacOS), and lints the Info.plist of
#                 every other .vst bundle there too; fails where it finds no
#                 shim at all
set -euo pipefail
# shellcheck source=check_shim_binary_steps.sh
. "$(dirname "${BASH_SOURCE[0]}")/check_shim_binary_steps.sh"
usage() {
  sed -n 's/^# usage: /usage: /p; s/^#        check/       check/p' "$0" >&2
  exit 2
}
every=0
slices=""
while (($#)); do
  case "$1" in
    --every) every=1; shift ;;
    --archs) (($# > 1)) || usage; slices=${2//,/ }; shift 2 ;;
    --*) usage ;;
    *) break ;;
  esac
done
if ((every)); then
  (($# >= 3)) || usage
  folders=("${@:3}")
else
  (($# == 4 || $# == 5)) || usage
  shim=$3
  empty=$4
  note=${5:--}
fi
list=$1
source=$2
fail=0

read_export_list "$list"

# Every export is declared with VARIANT_SHIM_EXPORT, one a line.
defined=$(sed -n 's/^VARIANT_SHIM_EXPORT[^(]*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$source" |
  sort | tr '\n' ' ')
if [[ "$defined" != "$expected" ]]; then
  echo "$source defines the entries '$defined', the export list names '$expected'"
  fail=1
fi

# Prints the sections of slice $2 of the binary $1 whose code dyld runs at
# load or unload time: those typed S_MOD_INIT_FUNC_POINTERS (0x9), S_MOD_TERM_FUNC_POINTERS (0xa) or
# S_INIT_FUNC_OFFSETS (0x16), the low byte of a section's flags, whatever they
# are called; and those named for them, whatever their type. The type is what
# dyld goes by: a compiler or a linker may put initialisers under another name.
load_time_sections() {
  local key value name="" type
  otool -l -arch "$2" "$1" | while read -r key value _; do
    case "$key" in
      Load|cmd|Section) name="" ;;  # a segment's own flags are not a section's
      sectname) name=$value ;;
      flags)
        [[ -n "$name" && "$value" == 0x* ]] || continue
        type=$((value & 0xff))
        if ((type == 0x9 || type == 0xa || type == 0x16)) ||
          [[ "$name" =~ ^(__mod_init_func|__mod_term_func|__init_offsets)$ ]]; then
          printf '%s (type 0x%x) ' "$name" "$type"
        fi
        ;;
    esac
  done
}

# The file type that otool -hv shows for slice $2 of $1 (BUNDLE for
# MH_BUNDLE), read from the column headed "filetype".
file_type() {
  otool -hv -arch "$2" "$1" | awk '
    $1 == "magic" { for (i = 1; i <= NF; ++i) if ($i == "filetype") column = i; next }
    column { print $column; exit }'
}

lint_plist() {  # prints why plutil refuses the property list $1, if it does
  local said
  if ! said=$(plutil -lint "$1" 2>&1); then
    echo "Info.plist: plutil -lint: $said"
    return 1
  fi
}

# Checks the shim binary $1; prints what is wrong, or one line that it is ok.
check_darwin() {
  local shim=$1 bad=0 arch archs exports deps lib found type signature contents signed="" present
  read -r -a present <<<"$(lipo -archs "$shim")"
  archs=${present[*]}
  # shellcheck disable=SC2086  # the slices are words
  if ! lipo "$shim" -verify_arch $slices >/dev/null 2>&1; then
    echo "slices: $shim holds [$archs], the build makes [$slices]"
    bad=1
  fi
  for arch in $archs; do
    exports=$(nm -gU -arch "$arch" "$shim" | awk '{print $3}' | sed 's/^_//' | sort | tr '\n' ' ')
    if [[ "$exports" != "$expected" ]]; then
      echo "exports ($arch): got '$exports', expected '$expected'"
      bad=1
    fi
    deps=$(otool -L -arch "$arch" "$shim" | sed -n 's/^[[:space:]]\{1,\}\([^ ]*\) (.*/\1/p')
    for lib in $deps; do
      case "$lib" in
        /System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation|/usr/lib/libc++.1.dylib|/usr/lib/libSystem.B.dylib) ;;
        *) echo "unexpected dependency ($arch): $lib"; bad=1 ;;
      esac
    done
    found=$(load_time_sections "$shim" "$arch")
    found=${found% }
    if [[ -n "$found" ]]; then
      echo "initialiser or terminator sections ($arch): $found: code of ours runs at load or unload time"
      bad=1
    fi
    type=$(file_type "$shim" "$arch")
    if [[ "$type" != BUNDLE ]]; then
      echo "file type ($arch): '$type', a plug-in host loads an MH_BUNDLE (BUNDLE)"
      bad=1
    fi
    if [[ "$arch" == arm64 ]]; then
      if ! signature=$(codesign -dv -a arm64 "$shim" 2>&1) || ! grep -qx 'Signature=adhoc' <<<"$signature"; then
        echo "signature (arm64): no ad-hoc signature, which the linker writes and a Mac needs: ${signature//$'\n'/; }"
        bad=1
      fi
      signed=", arm64 signed ad hoc"
    fi
  done
  contents=$(dirname "$(dirname "$shim")")
  if [[ "$(basename "$(dirname "$shim")")/$(basename "$contents")" != MacOS/Contents ]]; then
    echo "bundle: $shim lies in no bundle's Contents/MacOS folder"
    bad=1
  elif ! lint_plist "$contents/Info.plist"; then
    bad=1
  fi
  if ((bad)); then
    fail=1
  else
    echo "shim binary ok: $shim: slices [$archs], MH_BUNDLE$signed, Info.plist lints, exports [$expected]"
  fi
}

# Every shim under the folders, and the Info.plist of every other bundle.
check_darwin_every() {
  local folder shim plist count=0
  for folder in "${folders[@]}"; do
    [[ -d "$folder" ]] || { echo "no folder $folder"; exit 1; }
  done
  while IFS= read -r -d '' shim; do
    check_darwin "$shim"
    count=$((count + 1))
  done < <(find "${folders[@]}" -type f -path '*(*).vst/Contents/MacOS/*' -print0)
  while IFS= read -r -d '' plist; do
    lint_plist "$plist" || fail=1
  done < <(find "${folders[@]}" -type f -path '*.vst/Contents/Info.plist' ! -path '*(*).vst/Contents/Info.plist' -print0)
  if ((count == 0)); then
    echo "no shim binary (NAME (TAG).vst/Contents/MacOS/...) under ${folders[*]}"
    fail=1
  fi
  echo "$count shim binaries checked"
}

section_size() {  # prints the size of section $2 in $1, 0 when absent
  local hex
  hex=$(readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] *//p' | awk -v name="$2" '$1 == name { print $5 }')
  echo $((16#${hex:-0}))
}

# The identifier that the VariantShim note of $1 declares; nothing without one.
note_identifier() {
  local hex
  hex=$(readelf -nW "$1" | awk '$1 == "VariantShim" && /description data:/ {
    sub(/.*description data: */, ""); sub(/ +$/, ""); print; exit }')
  [[ -n "$hex" ]] || return 0
  printf '%b' "$(sed 's/ *\([0-9a-f][0-9a-f]\)/\\x\1/g' <<<"$hex")" | tr -d '\0'
}

# Whether the section $2 of $1 lies in a segment of type PT_NOTE.
in_note_segment() {
  readelf -lW "$1" | awk -v section="$2" '
    /^ *[A-Z_]+ +0x/ { types[count++] = $1 }
    /^ *[0-9][0-9] / { for (f = 2; f <= NF; ++f) if ($f == section && types[$1 + 0] == "NOTE") found = 1 }
    END { exit !found }'
}

check_note() {
  local got
  got=$(note_identifier "$shim")
  if [[ "$note" == "-" ]]; then
    if [[ -n "$got" ]]; then echo "identifier note '$got' in a shim that must carry none"; fail=1; fi
    return
  fi
  if [[ "$got" != "$note" ]]; then
    echo "identifier note: got '$got', expected '$note'"
    fail=1
  elif ! in_note_segment "$shim" .note.variantshim; then
    echo "identifier note: .note.variantshim lies in no PT_NOTE segment"
    fail=1
  fi
}

check_elf() {
  local exports needed lib
  exports=$(nm -D --defined-only "$shim" | awk '{print $3}' | sort | tr '\n' ' ')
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
  compare_with_empty_module .init_array .ctors .preinit_array
  check_note
  if (( fail == 0 )); then echo "shim binary ok: exports [$exports], needs [$needed], note [$note]"; fi
}

if [[ "$(uname -s)" == Darwin ]]; then
  [[ -n "$slices" ]] || { echo "on Apple, --archs names the slices the build makes"; exit 2; }
  if ((every)); then check_darwin_every; else check_darwin "$shim"; fi
elif ((every)); then
  echo "--every checks Apple's bundles only"
  exit 2
else
  check_elf
fi
exit $fail
