#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# Checks the Debian packages that scripts/package built: what each holds and
# depends on, then, in a fresh Debian root, that they install with their
# dependencies, work, and leave nothing behind when purged. Run as root.
#
# The fresh root is a minimal Debian made by debootstrap, with a C compiler
# and pkg-config for the programs built against the installed library (CMake
# and make are installed there with the packages), and the simulated probe's
# runtime libraries; it is kept as a tar file
# (LORVEX_TEST_ROOT, default /var/cache/lorvex/test-root.tar) and made again
# when missing or older than a week.
# usage: deb_test.sh <folder of the .deb files> <package build folder>
set -eu
debs=$1
obj=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

version=$(dpkg-parsechangelog -l "$debs/lorvex/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for package in liblorvexdll0 liblorvexdll-dev lorvex tarnwick; do
  [ -e "$debs/${package}_${version}_$arch.deb" ] || fail "no $package package"
done
# Every package built, the debug symbols' aside.
packages=$(find "$debs" -maxdepth 1 -name "*_${version}_*.deb" ! -name '*-dbgsym_*' -printf '%f\n' |
  cut -d_ -f1 | sort | tr '\n' ' ')
deb() { find "$debs" -maxdepth 1 -name "${1}_${version}_*.deb"; }
files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
holds() {
  package=$1
  shift
  for file in "$@"; do
    files "$package" | grep -qx "$file" || fail "$file is not in $package"
  done
}

# What each package holds, and that its Depends name what it links.
lib=./usr/lib/$multiarch
holds liblorvexdll0 "$lib/libLorvexDll.so.0" "$lib/lorvex/libTamselDll.so" \
  "$lib/lorvex/libVantrelDll.so" ./usr/lib/udev/rules.d/60-lorvex.rules
files liblorvexdll0 | grep -qx "$lib/libLorvexDll\.so\.0\.[0-9.]*" || fail "no library file"
holds liblorvexdll-dev ./usr/include/lorvex/lorvex.h "$lib/libLorvexDll.so" "$lib/pkgconfig/lorvex.pc" \
  "$lib/cmake/lorvex/lorvexConfig.cmake" "$lib/cmake/lorvex/lorvexConfigVersion.cmake" \
  "$lib/cmake/lorvex/lorvexTargets.cmake"
examples=./usr/share/doc/liblorvexdll-dev/examples
holds liblorvexdll-dev "$examples/CMakeLists.txt" "$examples/list_probes.c" \
  "$examples/flash_image.c" "$examples/update_firmware.c"
# The header's reference, its jQuery taken from Debian's package.
holds lorvex-doc ./usr/share/doc/lorvex-doc/html/index.html ./usr/share/doc/lorvex-doc/html/lorvex_8h.html
dpkg-deb -c "$(deb lorvex-doc)" | grep -q ' ./usr/share/doc/lorvex-doc/html/jquery.js -> .*javascript/jquery/jquery.js$' ||
  fail "lorvex-doc's jquery.js is not a link to libjs-jquery's"
holds lorvex ./usr/bin/lorvex ./usr/share/man/man1/lorvex.1.gz \
  ./usr/share/bash-completion/completions/lorvex
holds tarnwick ./usr/bin/tarnwick ./usr/libexec/lorvex/tarnwick ./usr/libexec/lorvex/FirmwareList/ \
  ./usr/share/man/man1/tarnwick.1.gz ./usr/share/applications/tarnwick.desktop \
  ./usr/share/icons/hicolor/scalable/apps/tarnwick.svg
for package in $packages; do
  if files "$package" | grep -i sim; then fail "simulator files in $package"; fi
done
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for package in libusb-1.0-0 libhidapi-hidraw0 libstdc++6 libc6; do
  depends liblorvexdll0 | grep -q "\\b$package\\b" || fail "liblorvexdll0 does not depend on $package"
done
depends lorvex | grep -q "liblorvexdll0 (>= " || fail "lorvex does not depend on liblorvexdll0"
depends tarnwick | grep -q "\\blibqt6widgets6\\b" || fail "tarnwick does not depend on Qt"
depends liblorvexdll-dev | grep -q "liblorvexdll0 (= $version)" || fail "-dev does not depend on its library"
dpkg-deb --fsys-tarfile "$(deb liblorvexdll-dev)" | tar -xO "$lib/pkgconfig/lorvex.pc" |
  grep -qx 'prefix=/usr' || fail "the pkg-config file does not name /usr"
echo "package contents: ok"

# The fresh root.
base=${LORVEX_TEST_ROOT:-/var/cache/lorvex/test-root.tar}
if [ -z "$(find "$base" -mtime -7 2>/dev/null)" ]; then
  echo "making the fresh root $base with debootstrap"
  mkdir -p "$(dirname "$base")" "$work/base"
  debootstrap --variant=minbase --include=gcc,libc6-dev,pkg-config,libunicorn2,libumockdev0 \
    bookworm "$work/base" >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log"
    fail "debootstrap"
  }
  # The same archive sections as this machine, updates and security too.
  rm -f "$work/base/etc/apt/sources.list"
  cp -r /etc/apt/sources.list /etc/apt/sources.list.d "$work/base/etc/apt/" 2>/dev/null || true
  tar -C "$work/base" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$work/base"
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$base"
mkdir -p "$root/tmp/debs" "$root/tmp/sim"
for package in $packages; do cp "$(deb "$package")" "$root/tmp/debs/"; done
echo "$packages" >"$root/tmp/packages"
# The simulated probe's libraries, from the same package build.
cp -P "$obj"/sim/libLorvexSim.so* "$obj"/sim/driver/lib*Dll.so "$root/tmp/sim/"

cat >"$root/tmp/probe_check.c" <<'PROGRAM'
#include <lorvex/lorvex.h>
#include <stdio.h>

int main(void) {
  printf("probes %d\n", (int)Lorvex_EnumLink());
  printf("open %d\n", (int)Lorvex_OpenDevice());
  printf("close %d\n", (int)Lorvex_CloseDevice());
  return 0;
}
PROGRAM

# Everything on the root's file systems but what any package operation
# changes (dpkg's status, logs, caches).
cat >"$root/tmp/snapshot" <<'SCRIPT'
#!/bin/sh
find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /var/log -o -path /var/cache \
  -o -path /var/lib/apt -o -path /var/lib/dpkg/triggers -o -path /var/lib/dpkg/updates \
  -o -name '*-old' \) -prune -o -print | sort
SCRIPT

cat >"$root/tmp/in_root" <<'SCRIPT'
#!/bin/sh
set -eu
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
packages=$(cat /tmp/packages)
cd /tmp
# Their dependencies come from the archive, as a user's apt would fetch them,
# with CMake for a program's build that finds the library's CMake package;
# the root stays as it is now once the packages go again.
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends ./debs/*.deb cmake make >apt.log 2>&1 || {
  cat apt.log
  fail "apt-get install of the packages"
}
dpkg --purge $packages >/dev/null
sh snapshot >before

dpkg -i debs/*.deb >/dev/null || fail "dpkg -i"
ldconfig -p | grep -q 'libLorvexDll\.so\.0 ' || fail "the library is not in the linker's cache"
for program in /usr/bin/lorvex /usr/libexec/lorvex/tarnwick /usr/lib/*/lorvex/lib*Dll.so; do
  if ldd "$program" | grep 'not found'; then fail "$program lacks a library"; fi
done
output=$(LD_LIBRARY_PATH=/tmp/sim LORVEX_SIM_PROBES=2 lorvex --json list) || fail "lorvex list: $output"
[ "$(echo "$output" | grep -c '"index"')" = 2 ] || fail "the installed lorvex lists: $output"
lorvex --help >/dev/null || fail "lorvex --help"
gcc -std=c99 -Wall -Wextra -Werror probe_check.c -o probe_check $(pkg-config --cflags --libs lorvex) ||
  fail "a program does not build with pkg-config"
output=$(LD_LIBRARY_PATH=/tmp/sim LORVEX_SIM_PROBES=3 ./probe_check)
[ "$output" = "$(printf 'probes 3\nopen 0\nclose 0')" ] || fail "against the simulated probe: $output"
# With nothing simulated, the RUNPATH finds the installed driver: the open
# step reports no probe (or opens one), not a missing driver.
output=$(./probe_check)
echo "$output" | grep -q '^open [02]$' || fail "with the installed driver: $output"
# The examples the -dev package ships, as a user builds them: with CMake,
# which finds the package in the multiarch folder, and with pkg-config.
examples=/usr/share/doc/liblorvexdll-dev/examples
cmake -S $examples -B examples -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >cmake.log 2>&1 &&
  cmake --build examples >>cmake.log 2>&1 || {
  cat cmake.log
  fail "the examples do not build with find_package(lorvex)"
}
output=$(LD_LIBRARY_PATH=/tmp/sim LORVEX_SIM_PROBES=2 examples/list_probes)
[ "$(echo "$output" | grep -c '^probe [01]: native link, RV mode, firmware ')" = 2 ] ||
  fail "list_probes built with CMake lists: $output"
gcc -std=c11 -Wall -Wextra -Werror $examples/flash_image.c -o flash_image $(pkg-config --cflags --libs lorvex) ||
  fail "flash_image does not build with pkg-config"
head -c 3000 /dev/urandom >app.bin
output=$(LD_LIBRARY_PATH=/tmp/sim ./flash_image 5 app.bin 2>&1) || fail "flash_image: $output"
echo "$output" | grep -qx 'app.bin is in the flash' || fail "flash_image: $output"
output=$(LD_LIBRARY_PATH=/tmp/sim LORVEX_SIM_PROBES=2 python3 -c 'import lorvex; print(len(lorvex.probes()))') ||
  fail "the Python package: $output"
[ "$output" = 2 ] || fail "the installed Python package lists: $output"
echo "installed and ran in a fresh root: ok"

dpkg --purge $packages >/dev/null || fail "dpkg --purge"
for package in $packages; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q .; then
    fail "$package is still known to dpkg"
  fi
done
if ldconfig -p | grep libLorvexDll; then fail "the library is still in the linker's cache"; fi
sh snapshot >after
diff before after || fail "the purge left the above behind"
echo "purged, nothing left behind: ok"
SCRIPT

# The root's mounts, then the checks inside it.
in_root='
  root=$1
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/var/cache/apt/archives"
  mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  chroot "$root" sh /tmp/in_root
'
if unshare --mount true 2>/dev/null; then
  # A mount namespace of its own keeps the root's mounts from outliving it.
  unshare --mount sh -eu -c "$in_root" sh "$root"
  exit 0
fi

# Where no mount namespace can be made (inside a chroot, in some containers),
# the mounts are made here and undone by hand. Nothing under the work folder
# is removed while anything is still mounted there: the root holds this
# machine's /dev and package cache.
mounted_under() { awk -v top="$1/" 'index($2, top) == 1 { print $2 }' /proc/mounts; }
unmount_root() {
  for point in var/cache/apt/archives dev proc; do
    if mountpoint -q "$root/$point"; then
      umount -R "$root/$point" 2>/dev/null || umount -R -l "$root/$point" || true
    fi
  done
}
remove_work() {
  unmount_root
  if [ -n "$(mounted_under "$work")" ]; then
    echo "still mounted under $work, left in place:" >&2
    mounted_under "$work" >&2
    return
  fi
  rm -rf "$work"
}
trap remove_work EXIT
echo "no mount namespace of its own here: the fresh root's mounts are undone by hand"
if ! mount -t proc proc "$root/proc" 2>"$work/mount.log"; then
  echo "SKIPPED: nothing can be mounted here ($(cat "$work/mount.log")):" \
    "the packages were not installed in a fresh root"
  exit 0
fi
umount "$root/proc"
sh -eu -c "$in_root" sh "$root"
