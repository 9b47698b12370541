#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# Installs the build into a staging prefix, checks what went where, then
# builds a C program against the installed header and pkg-config file and
# runs it: first against the simulated probe (its driver folder first on the
# search path wins over the library's RUNPATH, which leads to the installed
# drivers), then through the installed
# driver over the simulated USB bus, then with nothing simulated, where the
# RUNPATH finds the installed driver.
# usage: install_test.sh <build folder> <simulated driver folder> [C flags...]
set -eu
build=$1
sim_drivers=$2
shift 2

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$stage" >/dev/null

if find "$stage" -iname '*sim*' | grep .; then fail "simulator files were installed"; fi
lib=$(dirname "$(find "$stage" -name 'libLorvexDll.so.*.*' | head -n 1)")
[ -d "$lib" ] || fail "no libLorvexDll.so installed"
for file in lorvex/libTamselDll.so lorvex/libVantrelDll.so pkgconfig/lorvex.pc; do
  [ -e "$lib/$file" ] || fail "$file is not in the library's folder"
done
# Only the library itself is on the linker's search path.
if find "$lib" -maxdepth 1 -name 'lib*Dll.so*' ! -name 'libLorvexDll.so*' | grep .; then
  fail "driver libraries in the public library folder"
fi
[ -e "$stage/include/lorvex/lorvex.h" ] || fail "no header"
[ -e "$stage/lib/udev/rules.d/60-lorvex.rules" ] || fail "no udev rules"
[ -d "$stage/libexec/lorvex/FirmwareList" ] || fail "no firmware folder beside tarnwick"
[ "$(readlink -f "$stage/bin/tarnwick")" = "$(readlink -f "$stage/libexec/lorvex/tarnwick")" ] ||
  fail "bin/tarnwick does not lead to the program"

[ -e "$stage/share/man/man1/lorvex.1" ] || fail "no lorvex man page"
[ -e "$stage/share/bash-completion/completions/lorvex" ] || fail "no lorvex bash completion"
[ -e "$stage/share/man/man1/tarnwick.1" ] || fail "no tarnwick man page"
grep -qx 'Exec=tarnwick' "$stage/share/applications/tarnwick.desktop" || fail "no tarnwick menu entry"
grep -qx 'Icon=tarnwick' "$stage/share/applications/tarnwick.desktop" || fail "the menu entry has no icon"
[ -e "$stage/share/icons/hicolor/scalable/apps/tarnwick.svg" ] || fail "no tarnwick icon"
# The installed tool finds the installed library through its RUNPATH.
output=$(LD_LIBRARY_PATH="$sim_drivers" LORVEX_SIM_PROBES=2 "$stage/bin/lorvex" -q list) ||
  fail "installed lorvex: $output"
output=$(LD_LIBRARY_PATH="$sim_drivers" LORVEX_SIM_PROBES=2 "$stage/bin/lorvex" --json list)
[ "$(echo "$output" | grep -c '"index"')" = 2 ] || fail "installed lorvex lists: $output"

dynamic=$(readelf -d "$lib/libLorvexDll.so")
echo "$dynamic" | grep -q 'SONAME.*\[libLorvexDll\.so\.[0-9]*\]' || fail "no versioned soname"
echo "$dynamic" | grep -q 'RUNPATH.*\[\$ORIGIN/lorvex\]' || fail "RUNPATH is not \$ORIGIN/lorvex"
for driver in lorvex/libTamselDll.so lorvex/libVantrelDll.so; do
  exports=$(nm -D --defined-only "$lib/$driver" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "TamselCloseDevice TamselGetDeviceDescr TamselGetDeviceName TamselOpenDevice TamselReadEndP TamselSetTimeoutEx TamselWriteEndP " ] ||
    fail "$driver exports: $exports"
done

cat >"$stage/probe_check.c" <<'PROGRAM'
#include <lorvex/lorvex.h>
#include <stdio.h>

int main(void) {
  printf("probes %d\n", (int)Lorvex_EnumLink());
  printf("open %d\n", (int)Lorvex_OpenDevice());
  printf("mode %d\n", (int)Lorvex_GetDeviceMode());
  printf("close %d\n", (int)Lorvex_CloseDevice());
  return 0;
}
PROGRAM
export PKG_CONFIG_PATH="$lib/pkgconfig"
# shellcheck disable=SC2046  # pkg-config's output is a list of words
cc -std=c99 -Wall -Wextra -Werror "$@" "$stage/probe_check.c" -o "$stage/probe_check" \
  $(pkg-config --cflags --libs lorvex)

output=$(LD_LIBRARY_PATH="$sim_drivers:$lib" LORVEX_SIM_PROBES=3 "$stage/probe_check")
expected=$(printf 'probes 3\nopen 0\nmode 2\nclose 0')
[ "$output" = "$expected" ] || fail "against the simulated probe: $output"

# In the sanitizer build (C flags given) dlopen goes through the sanitizer's
# runtime, which the loader then takes for the caller, so the library's
# RUNPATH is not searched there: the drivers' folder goes on the path.
drivers=""
[ $# -eq 0 ] || drivers=":$lib/lorvex"

# The installed driver for real probes, over the simulated USB bus that the
# preloaded library puts into the program before its main: it finds the
# probes the environment describes, with no simulated driver on the path.
bus="$build/sim/libLorvexSimBus.so"
[ -e "$bus" ] || fail "no $bus"
output=$(LD_LIBRARY_PATH="$lib$drivers" LD_PRELOAD="libumockdev-preload.so.0:$bus" \
  LORVEX_SIM_MODE=rv LORVEX_SIM_PROBES=2 "$stage/probe_check")
expected=$(printf 'probes 2\nopen 0\nmode 2\nclose 0')
[ "$output" = "$expected" ] || fail "over the simulated USB bus: $output"

# Our driver is found (the open step does not report a missing driver, 1),
# whatever probes this machine has.
output=$(LD_LIBRARY_PATH="$lib$drivers" "$stage/probe_check")
echo "$output" | grep -q '^open [02]$' || fail "with the installed driver: $output"
echo "installed and ran: ok"
