#!/bin/sh
# Runs a test program as an ordinary user, the way hosts run: as the user
# this runs as, where that is no root; as root, as nobody (setpriv(1), without
# root's groups), with a home folder of its own, since setpriv keeps HOME.
# Where that user cannot reach the program (a folder above the build tree that
# only root may enter), it exits 77, which CTest counts as skipped, except in
# CI (CI=true), where it fails: .ci/run lets the user through first.
# The one place of this rule: CTest's user runs (repo_add_ordinary_user_run)
# and the C++ tests' OrdinaryUserPrefix (tests/support/ordinary_user.h) both
# run their programs through it.
# usage: as_ordinary_user.sh PROGRAM [ARGUMENT...]
#        as_ordinary_user.sh --check PROGRAM
#   --check  runs nothing: exits 0 where PROGRAM would run as an ordinary
#            user, and otherwise prints why not and exits as above
set -u
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if [ "$(id -u)" -ne 0 ]; then
  [ "$check" -eq 1 ] && exit 0
  exec "$@"
fi
why=""
if ! command -v setpriv >/dev/null 2>&1; then
  why="setpriv is missing (package util-linux)"
elif ! id nobody >/dev/null 2>&1; then
  why="this system has no user nobody"
fi
if [ -z "$why" ]; then
  as_user="setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups"
  if ! $as_user test -x "$1"; then
    why="nobody cannot reach $1: let it through every folder above the build tree (chmod o+x)"
  fi
fi
if [ -n "$why" ]; then
  echo "not run as an ordinary user: $why"
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
[ "$check" -eq 1 ] && exit 0
home=$(mktemp -d /tmp/variant-shim-home-XXXXXX) || exit 1
chown nobody "$home"
$as_user env HOME="$home" "$@"
status=$?
rm -rf "$home"
exit $status
