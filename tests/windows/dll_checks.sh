# SPDX-License-Identifier: MIT OR Apache-2.0
# Shared by the export checks: sourced, with $tool (the i686 tool prefix)
# and $work (a scratch folder) set.

# check_i686_dll <dll> <sorted expected names> <where the names come from>
#                <runtime DLLs it must not need, as an extended regex>
# The DLL is an i686 one, exports exactly the expected names, undecorated,
# and needs none of the runtime DLLs named.
check_i686_dll() {
  dll=$1 expected=$2 source=$3 runtimes=$4
  name=$(basename "$dll")
  $tool-objdump -f "$dll" | grep -q 'file format pei-i386' || { echo "$name is not an i686 DLL"; return 1; }
  $tool-objdump -p "$dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort >"$work/exported"
  if ! diff -u "$expected" "$work/exported"; then
    echo "$name's export table differs from $source (- expected, + exported)"
    return 1
  fi
  if $tool-objdump -p "$dll" | grep -iE "DLL Name: ($runtimes)"; then
    echo "$name needs DLLs that do not ship with it"
    return 1
  fi
}
