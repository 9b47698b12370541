# SPDX-License-Identifier: MIT OR Apache-2.0
# Shared by the scripts: installs what the build and the tests need (only
# what is missing) and configures and builds one build folder.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libhidapi-dev umockdev libumockdev-dev libunicorn-dev
  binutils-riscv64-unknown-elf binutils-arm-none-eabi
  qt6-base-dev xvfb xauth
  libcli11-dev nlohmann-json3-dev libfmt-dev
  dpkg-dev file
  srecord
  groff-base doxygen
  clang libclang-rt-14-dev valgrind
  debhelper lintian debootstrap
  python3-venv python3-setuptools python3-wheel python3-wheel-whl python3-pytest mypy
  dh-python pybuild-plugin-pyproject python3-all
)

say() { printf '==> %s\n' "$*"; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "packages: all present"
    return
  fi
  say "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_tree <folder> [cmake options...]; compiles through ccache where the
# machine has it.
build_tree() {
  local dir=$1 launcher=()
  shift
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  say "configuring and building $dir"
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$ROOT/$dir" -- -j"$(nproc)" >/dev/null || cmake --build "$ROOT/$dir"
}
