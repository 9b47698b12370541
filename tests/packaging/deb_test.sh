#!/bin/sh
# Builds the .deb with CPack and checks it: it depends on the Debian
# packages of what it links, holds the library, our drivers, the header, the
# pkg-config file, the udev rules and Tarnwick, and nothing of the simulator.
# usage: deb_test.sh <build folder>
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; fail "cpack"; }
deb=$(find "$out" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "no .deb made"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libusb-1.0-0 libqt6widgets6 libstdc++6 libc6; do
  echo "$depends" | grep -q "\\b$package\\b" || fail "Depends lacks $package: $depends"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/lib/libTamselDll.so ./usr/lib/libVantrelDll.so ./usr/include/lorvex/lorvex.h \
  ./usr/lib/pkgconfig/lorvex.pc ./usr/lib/udev/rules.d/60-lorvex.rules \
  ./usr/libexec/lorvex/tarnwick ./usr/bin/tarnwick; do
  echo "$files" | grep -qx "$file" || fail "$file is not in the package"
done
echo "$files" | grep -x './usr/lib/libLorvexDll\.so\.[0-9.]*' >/dev/null || fail "no library"
if echo "$files" | grep -i sim; then fail "simulator files in the package"; fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/pkgconfig/lorvex.pc | grep -qx 'prefix=/usr' ||
  fail "the pkg-config file does not name /usr"
echo "package: ok ($depends)"
