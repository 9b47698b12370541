#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# Every source file of the tree names its licence in its first lines, and the
# licence files are there.
# usage: licence_test.sh <source folder>
set -eu
cd "$1"
for file in LICENSE-MIT LICENSE-APACHE; do
  [ -s "$file" ] || { echo "FAIL: no $file" >&2; exit 1; }
done
missing=$(find app bench cli cmake driver examples fuzz include lib python sim tests scripts \
  \( -path '*/__pycache__' -o -path '*/build' -o -path '*/.venv' -o -name '*.egg-info' \) -prune -o -type f \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.py' -o -name '*.sh' \
  -o -name '*.s' -o -name '*.inc' -o -name '*.cmake' -o -name 'CMakeLists.txt' \) -print |
  while read -r file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT OR Apache-2.0' || echo "$file"
  done)
if [ -n "$missing" ]; then
  echo "FAIL: no licence line in:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "every source file names its licence: ok"
