#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# The i686 LorvexDll.dll exports exactly the names of lib/core/lorvex.map,
# undecorated, and a C client built for i686 against the public header
# reaches every one of them through either import library.
# Usage: exports_test.sh <source tree> <i686 build folder>
set -eu
root=$1
build=$2
lib=$build/lib
tool=i686-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/windows/dll_checks.sh"

sed -n 's/^ *\(Lorvex_[A-Za-z0-9_]*\);.*/\1/p' "$root/lib/core/lorvex.map" | sort >"$work/expected"

# The compiler's runtimes are inside the DLL: a host needs nothing beside it
# but the drivers.
check_i686_dll "$lib/LorvexDll.dll" "$work/expected" lib/core/lorvex.map 'libstdc|libgcc|libwinpthread'
if ! diff -u "$work/expected" "$(sed -n 's/^ *\(Lorvex_[A-Za-z0-9_]*\)$/\1/p' "$lib/LorvexDll.def" | sort >"$work/def"; echo "$work/def")"; then
  echo "LorvexDll.def differs from lib/core/lorvex.map"
  exit 1
fi

# Every export by address, as the compiler sees it through the header: on
# i686 each is a __stdcall name with its @N, which the import library must
# map onto the undecorated export.
{
  echo '#include <lorvex/lorvex.h>'
  echo 'static void* const exports[] = {'
  sed 's/.*/  (void*)\&&,/' "$work/expected"
  echo '};'
  echo 'int main(void) { return exports[0] == 0; }'
} >"$work/client.c"
for import in libLorvexDll.dll.a LorvexDll.lib; do
  $tool-gcc -std=c11 -Wall -Wextra -Werror -I"$root/include" -o "$work/client.exe" \
    "$work/client.c" "$lib/$import"
  $tool-objdump -p "$work/client.exe" |
    sed -n '/DLL Name: LorvexDll.dll/,/^$/s/^\s*[0-9a-f]*\s*[0-9]*\s*\(Lorvex_[A-Za-z0-9_@]*\)$/\1/p' |
    sort >"$work/imported"
  if ! diff -u "$work/expected" "$work/imported"; then
    echo "a client linked with $import imports other names from LorvexDll.dll (- expected, + imported)"
    exit 1
  fi
done
echo "LorvexDll.dll (i686): $(wc -l <"$work/expected") exports, undecorated; a client links with either import library"
