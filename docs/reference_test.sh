#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# The HTML reference of lorvex.h: doxygen writes it without a warning (so no
# export, parameter or field lacks its documentation), every result an export
# lists by name is one the header defines, and every export says which link it
# talks over and since which version it is there.
# usage: reference_test.sh <doxygen> <Doxyfile> <header>
set -eu
doxygen=$1
doxyfile=$2
header=$3
status=0

"$doxygen" "$doxyfile" || {
  echo "FAIL: doxygen warned about the header (above)"
  status=1
}

defined=$(sed -n 's/^ *\(LORVEX_[A-Z0-9_]*\) = [0-9]*,\{0,1\}$/\1/p' "$header" | sort -u)
listed=$(sed -n 's/.*@retval \(LORVEX_[A-Z0-9_]*\).*/\1/p' "$header" | sort -u)
unknown=$(printf '%s\n' "$listed" | grep -vxF "$defined" || true)
if [ -n "$unknown" ]; then
  echo "FAIL: results listed that the header does not define: $unknown"
  status=1
fi

# Each export's comment is the block right above its prototype.
awk '
  /^\/\*\*/ { block = ""; inside = 1 }
  inside { block = block $0 "\n" }
  /\*\// { inside = 0 }
  /^LORVEX_API / {
    name = $0
    sub(/^.*LORVEX_CALL /, "", name)
    sub(/\(.*$/, "", name)
    if (block !~ /@par Link/) { print "FAIL: " name " does not say which link it uses"; bad = 1 }
    if (block !~ /@since [0-9]/) { print "FAIL: " name " does not say since which version"; bad = 1 }
    block = ""
  }
  END { exit bad }
' "$header" || status=1

exit $status
