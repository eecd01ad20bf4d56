# What the shim binary checks (check_shim_binary.sh for ELF and Mach-O,
# check_shim_binary_windows.sh for PE) do alike; sourced by both. The
# functions set the caller's `expected` and `fail`.

# The export list $1 as its names sorted, one line, in `expected`. An empty
# list ends the check: any binary's exports would match it.
read_export_list() {
  expected=$(sort "$1" | tr '\n' ' ')
  if [[ -z "${expected// /}" ]]; then
    echo "the export list $1 is empty"
    exit 1
  fi
}

# Fails the check (fail=1) where one of the sections named in the arguments
# is larger in the shim $shim than in the empty module $empty, linked the
# same way: what the shim adds there is code of ours run at load time. The
# caller defines section_size FILE NAME (the size, 0 where there is none) by
# its binary format's tools.
compare_with_empty_module() {
  local section got base
  for section; do
    got=$(section_size "$shim" "$section")
    base=$(section_size "$empty" "$section")
    if ((got > base)); then
      echo "$section: $got bytes in the shim, $base in an empty module: code of ours runs at load time"
      fail=1
    fi
  done
}
