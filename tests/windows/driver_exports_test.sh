#!/bin/sh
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

sed -n 's/^ *\(Tamsel[A-Za-z]*\)$/\1/p' "$root/driver/driver.def" | sort >"$work/expected"
[ "$(wc -l <"$work/expected")" -eq 7 ] || { echo "driver.def does not name seven entry points"; exit 1; }
for dll in TamselDll VantrelDll; do
  file=$build/driver/$dll.dll
  $tool-objdump -f "$file" | grep -q 'file format pei-i386' || { echo "$dll.dll is not an i686 DLL"; exit 1; }
  $tool-objdump -p "$file" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort >"$work/exported"
  if ! diff -u "$work/expected" "$work/exported"; then
    echo "$dll.dll's export table differs from driver/driver.def (- expected, + exported)"
    exit 1
  fi
  if $tool-objdump -p "$file" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread|libusb)'; then
    echo "$dll.dll needs DLLs that do not ship with it"
    exit 1
  fi
done
echo "TamselDll.dll, VantrelDll.dll (i686): the seven entry points of driver.def, undecorated"
