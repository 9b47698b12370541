#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# The i686 driver DLLs export exactly the seven names of driver/driver.def,
# undecorated (the C convention the library calls them with), and carry the
# compiler's runtimes.
# Usage: driver_exports_test.sh <source tree> <i686 build folder>
set -eu
root=$1
build=$2
tool=i686-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/windows/dll_checks.sh"

sed -n 's/^ *\(Tamsel[A-Za-z]*\)$/\1/p' "$root/driver/driver.def" | sort >"$work/expected"
[ "$(wc -l <"$work/expected")" -eq 7 ] || { echo "driver.def does not name seven entry points"; exit 1; }
for dll in TamselDll VantrelDll; do
  check_i686_dll "$build/driver/$dll.dll" "$work/expected" driver/driver.def \
    'libstdc|libgcc|libwinpthread|libusb'
done
echo "TamselDll.dll, VantrelDll.dll (i686): the seven entry points of driver.def, undecorated"
