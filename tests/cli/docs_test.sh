#!/bin/bash
# SPDX-License-Identifier: MIT OR Apache-2.0
# The generated bash completion, driven as bash drives it at a TAB, and the
# generated man page, rendered by groff with every warning on.
# usage: docs_test.sh <lorvex.1> <lorvex.bash>
set -u
man_page=$1
completion=$2
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# shellcheck source=/dev/null
source "$completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/image.hex" "$work/image.bin"

# complete "WORDS..." -> the sorted completions for the last word
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _lorvex
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

check() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$expected" ] || fail "lorvex ${*:2}<TAB>: got '$got', expected '$expected'"
}

check 'protect ' lorvex pro
check 'mode ' lorvex --probe 1 mo
check 'mode ' lorvex --json -q mo  # flags take no value
check "$work/image.bin $work/image.hex " lorvex flash --all --chip 5 "$work/image"
check 'dap hid iap rv ' lorvex mode ''
check 'off on status ' lorvex protect ''
check '3v3 5v ' lorvex power ''
check 'off on ' lorvex power 5v ''
check '1 10 2 3 4 5 6 7 8 9 ' lorvex flash --chip ''
check '--all --chip --help --no-preserve --no-verify ' lorvex flash --
check "$work/image.bin $work/image.hex " lorvex flash --chip 5 "$work/image"
check "$work/image.bin $work/image.hex " lorvex read 0 16 -o "$work/im"
check '' lorvex read ''
check '' lorvex --probe ''
check '' lorvex gen  # the tool's own plumbing is not offered

if ! warnings=$(groff -man -ww -z "$man_page" 2>&1) || [ -n "$warnings" ]; then
  fail "groff warns about the man page: $warnings"
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS 'CHIP TYPES' ENVIRONMENT 'EXIT STATUS' \
  EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?$" "$man_page" || fail "man page has no $section section"
done
exit $status
