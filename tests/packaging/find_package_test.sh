#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# The CMake package of the installed tree, as a program's own build meets it:
# the build is installed into a staging prefix, the tree is moved elsewhere,
# and the examples (examples/CMakeLists.txt, on their own) are configured
# with find_package(lorvex) against it, built with every warning an error,
# and run against the simulated probe. The programs see neither the source
# tree nor the build: the header and the library reach them through the
# imported target lorvex::LorvexDll only.
# usage: find_package_test.sh <build folder> <source tree> <simulated driver folder>
#                             <C compiler> <CMake generator> [C flags...]
set -eu
build=$1
source=$2
sim_drivers=$3
compiler=$4
generator=$5
shift 5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved

cmake -S "$source/examples" -B "$work/client" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $*" -DCMAKE_EXE_LINKER_FLAGS="$*" \
  >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  fail "the examples do not configure against the installed tree"
}
cmake --build "$work/client" >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  fail "the examples do not build against the installed tree"
}

# Only the simulated drivers are on the search path: the library is found
# where the package said it is.
output=$(LD_LIBRARY_PATH="$sim_drivers" LORVEX_SIM_PROBES=2 "$work/client/list_probes") ||
  fail "list_probes: $output"
expected=$(printf '%s\n' 'probe 0: native link, RV mode, firmware 2.7, model 2.0' \
  'probe 1: native link, RV mode, firmware 2.7, model 2.0')
[ "$output" = "$expected" ] || fail "list_probes built against the installed tree lists: $output"
readelf -d "$work/client/list_probes" | grep -q "R.*PATH.*\[$prefix/" ||
  fail "list_probes does not take the library from $prefix"

# A program that asks for this major version gets the package; one that asks
# for the next does not.
mkdir "$work/version"
cat >"$work/version/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.16)
project(version_check NONE)
find_package(lorvex ${WANTED} QUIET)
message(STATUS "lorvex ${WANTED}: ${lorvex_FOUND}")
PROJECT
for wanted in 0.1:1 1:0; do
  cmake -S "$work/version" -B "$work/version/build-${wanted%:*}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DWANTED="${wanted%:*}" >"$work/version.log" 2>&1 || fail "$(cat "$work/version.log")"
  grep -q "lorvex ${wanted%:*}: ${wanted#*:}\$" "$work/version.log" ||
    fail "asked for version ${wanted%:*}: $(grep 'lorvex ' "$work/version.log")"
done
echo "the examples built with find_package(lorvex) against the moved install and ran: ok"
