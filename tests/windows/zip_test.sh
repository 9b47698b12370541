#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# The Windows zip as a user unpacks it: its CMake package at the top picks
# the folder of the program's pointer size, and names a DLL of that machine,
# an import library for the program's linker and the header folder, all in
# the zip; the examples in the zip build with find_package(lorvex) and the
# mingw toolchains for both machines; and the 64-bit list_probes runs under
# wine64 with the zip's LorvexDll.dll, against the simulated probe.
# Usage: zip_test.sh <source tree> <build-windows folder>
# Runs in the wine prefix that WINEPREFIX names, starting its server.
set -eu
root=$1
out=$2
work=$(mktemp -d)
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

zip=$(find "$out" -maxdepth 1 -name 'LorvexDll-*-windows.zip' | head -n 1)
[ -n "$zip" ] || fail "no zip in $out"
(cd "$work" && cmake -E tar xf "$zip")
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'LorvexDll-*')
[ -d "$top" ] || fail "the zip has no top folder"
for file in cmake/lorvexConfig.cmake cmake/lorvexConfigVersion.cmake examples/CMakeLists.txt \
  examples/list_probes.c examples/flash_image.c examples/update_firmware.c; do
  [ -f "$top/$file" ] || fail "$file is not in the zip"
done

# What find_package(lorvex) gives a project of each pointer size and linker,
# from the top of the zip: the files the target names, one a line.
mkdir "$work/resolve"
cat >"$work/resolve/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.16)
project(resolve NONE)
set(CMAKE_SIZEOF_VOID_P ${POINTER_SIZE})
set(MSVC ${AS_MSVC})
find_package(lorvex 0.1 REQUIRED)
foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_IMPLIB_RELEASE INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(value lorvex::LorvexDll ${property})
  file(APPEND ${CMAKE_BINARY_DIR}/resolved "${property} ${value}\n")
endforeach()
PROJECT
# pointer size, folder, objdump's name of the machine, MinGW's triplet
for machine in '4 x86 pei-i386 i686' '8 x64 pei-x86-64 x86_64'; do
  set -- $machine
  for linker in mingw msvc; do
    as_msvc=0
    implib=libLorvexDll.dll.a
    if [ $linker = msvc ]; then
      as_msvc=1
      implib=LorvexDll.lib
    fi
    build=$work/resolve/build-$2-$linker
    cmake -S "$work/resolve" -B "$build" -DCMAKE_PREFIX_PATH="$top" -DPOINTER_SIZE="$1" \
      -DAS_MSVC=$as_msvc >"$work/resolve.log" 2>&1 || fail "$(cat "$work/resolve.log")"
    # Each path as the file system resolves it (the folder's own files are
    # named through "./").
    resolved() { realpath -m "$(sed -n "s/^$1 //p" "$build/resolved")"; }
    [ "$(resolved IMPORTED_LOCATION_RELEASE)" = "$top/$2/LorvexDll.dll" ] ||
      fail "$2, $linker: the DLL is $(resolved IMPORTED_LOCATION_RELEASE)"
    [ "$(resolved IMPORTED_IMPLIB_RELEASE)" = "$top/$2/$implib" ] ||
      fail "$2, $linker: the import library is $(resolved IMPORTED_IMPLIB_RELEASE)"
    [ "$(resolved INTERFACE_INCLUDE_DIRECTORIES)" = "$top/$2/include" ] ||
      fail "$2, $linker: the header folder is $(resolved INTERFACE_INCLUDE_DIRECTORIES)"
    "$4-w64-mingw32-objdump" -f "$top/$2/LorvexDll.dll" | grep -q "file format $3\$" ||
      fail "$2/LorvexDll.dll is not $3"
    [ -f "$top/$2/$implib" ] && [ -f "$top/$2/include/lorvex/lorvex.h" ] ||
      fail "$2, $linker: the target names files the zip does not hold"
  done

  # The examples, built from the zip as a user of this toolchain builds them.
  build=$work/examples-$2
  cmake -S "$top/examples" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$4-w64-mingw32.cmake" \
    -Dlorvex_DIR="$top/cmake" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
    >"$work/examples.log" 2>&1 && cmake --build "$build" >>"$work/examples.log" 2>&1 || {
    cat "$work/examples.log"
    fail "$2: the zip's examples do not build with find_package(lorvex)"
  }
  "$4-w64-mingw32-objdump" -p "$build/list_probes.exe" | grep -q 'DLL Name: LorvexDll.dll' ||
    fail "$2: list_probes.exe does not import LorvexDll.dll"
done

# The only LorvexDll.dll on the search path is the zip's. The library loads
# the drivers beside itself first: the simulated ones take the place of the
# zip's real ones there, with the rig's own DLL, as a user would put other
# drivers in.
mkdir "$work/rig"
cp "$top/x64/LorvexDll.dll" "$out/x86_64/sim/driver/TamselDll.dll" \
  "$out/x86_64/sim/driver/VantrelDll.dll" "$out/x86_64/lib/LorvexSim.dll" "$work/rig/"
wineserver -p </dev/null >/dev/null 2>&1
output=$(WINEDEBUG=-all WINEPATH="Z:$work/rig" \
  LORVEX_SIM_PROBES=2 /usr/lib/wine/wine64 "$work/examples-x64/list_probes.exe" </dev/null |
  tr -d '\r') || fail "list_probes.exe: $output"
expected=$(printf '%s\n' 'probe 0: native link, RV mode, firmware 2.7, model 2.0' \
  'probe 1: native link, RV mode, firmware 2.7, model 2.0')
[ "$output" = "$expected" ] || fail "list_probes.exe built from the zip lists: $output"
echo "the zip's CMake package picks each machine's folder; its examples build and run: ok"
