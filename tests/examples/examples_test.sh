#!/bin/sh
# SPDX-License-Identifier: MIT OR Apache-2.0
# One of the examples (examples/) run as a user runs it, against the
# simulated probe: what it prints, what it leaves on the simulated probe (the
# rig kept in a state folder, whose files sim/rig/rig_state.h describes), and
# that it exits nonzero when the operation fails.
#
# usage: examples_test.sh <example> <folder of the programs> linux <simulated USB bus library> <driver folder>
#        examples_test.sh <example> <folder of the programs> windows <wine> <library folder> <simulated driver folder>
#
# On Linux the simulated drivers come first on LD_LIBRARY_PATH (set by the
# caller); probes in DAP and HID mode sit on the simulated USB bus, reached
# through our driver. Under wine the Windows rig runs no flash loader: a
# download is answered but leaves the flash as it was, so only what the
# example prints is checked there.
set -u
example=$1
programs=$2
system=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

if [ "$system" = windows ]; then
  wine=$4
  WINEPATH="Z:$5;Z:$6"
  WINEDEBUG=-all
  export WINEPATH WINEDEBUG
else
  bus=$4
  drivers=$5
fi

# A path as the example is given it: under wine, a Windows path of the same
# file.
native() {
  if [ "$system" = windows ]; then
    printf 'Z:%s' "$1" | tr / '\\'
  else
    printf '%s' "$1"
  fi
}

# run PROGRAM ARGS...: runs the example with the environment as it stands;
# $code is its exit code, $work/out and $work/err what it printed, line ends
# as LF and each carriage return of a progress line as a line end.
run() {
  program=$1
  shift
  code=0
  if [ "$system" = windows ]; then
    "$wine" "$(native "$programs/$program.exe")" "$@" >"$work/raw-out" 2>"$work/raw-err" || code=$?
  else
    "$programs/$program" "$@" >"$work/raw-out" 2>"$work/raw-err" || code=$?
  fi
  sed 's/\r$//' "$work/raw-out" | tr '\r' '\n' >"$work/out"
  sed 's/\r$//' "$work/raw-err" >"$work/err"
}
printed() { grep -qxF -- "$1" "$work/out"; }
said() { grep -qF -- "$1" "$work/err"; }
output() { printf 'stdout:\n%s\nstderr:\n%s\n' "$(cat "$work/out")" "$(cat "$work/err")"; }

# A fresh simulated rig kept in a folder of its own, for the processes run
# until the next call.
fresh_rig() {
  rm -rf "$work/rig"
  LORVEX_SIM_STATE=$(native "$work/rig")
  export LORVEX_SIM_STATE
}
# The generation of probe 0's flash or firmware file the rig holds (0: none).
generation() { sed -n "s/^$1 //p" "$work/rig/probe-0"; }

# A file of `length` bytes that no two runs share.
random_file() { head -c "$2" /dev/urandom >"$1"; }

list_probes() {
  LORVEX_SIM_PROBES=2 run list_probes
  [ $code -eq 0 ] || fail "two probes in RV mode: exit code $code"
  [ "$(cat "$work/out")" = "$(printf '%s\n' 'probe 0: native link, RV mode, firmware 2.7, model 2.0' \
    'probe 1: native link, RV mode, firmware 2.7, model 2.0')" ] || fail "two probes in RV mode: $(output)"

  LORVEX_SIM_MODE=iap run list_probes
  [ $code -eq 0 ] && printed 'probe 0: native link, boot loader, no firmware running' ||
    fail "a probe in its boot loader: exit code $code, $(output)"

  # The first transfer is the mode query of probe 0.
  LORVEX_SIM_FAIL_TRANSFER=1 run list_probes
  [ $code -ne 0 ] && said 'probe 0 (native link) gave no mode: result 10002' ||
    fail "a probe that does not answer: exit code $code, $(output)"
  LORVEX_SIM_PROBES=0 run list_probes
  [ $code -ne 0 ] && said 'no probe found' || fail "no probe: exit code $code, $(output)"

  [ "$system" = linux ] || return 0
  # Probes on the simulated USB bus, in DAP and HID mode, through our driver.
  LD_LIBRARY_PATH=$drivers LD_PRELOAD="libumockdev-preload.so.0:$bus" LORVEX_SIM_MODE=dap \
    LORVEX_SIM_PROBES=2 run list_probes
  [ $code -eq 0 ] && printed 'probe 0: DAP link, DAP mode, firmware 2.7, model 2.0' &&
    printed 'probe 1: DAP link, DAP mode, firmware 2.7, model 2.0' ||
    fail "two probes in DAP mode: exit code $code, $(output)"
  LD_LIBRARY_PATH=$drivers LD_PRELOAD="libumockdev-preload.so.0:$bus" LORVEX_SIM_MODE=dap \
    LORVEX_SIM_FAIL_TRANSFER=1 run list_probes
  [ $code -ne 0 ] && said 'probe 0 (DAP link) gave no version: result 10002' ||
    fail "a probe in DAP mode that does not answer: exit code $code, $(output)"
  # The simulated probe is of model 2.0, which gives no version in HID mode.
  LD_LIBRARY_PATH=$drivers LD_PRELOAD="libumockdev-preload.so.0:$bus" LORVEX_SIM_MODE=hid \
    run list_probes
  [ $code -eq 0 ] && printed 'probe 0: HID link, HID mode, firmware unknown (result 10003)' ||
    fail "a probe in HID mode: exit code $code, $(output)"
}

flash_image() {
  image=$work/app.bin
  random_file "$image" 20000
  fresh_rig
  run flash_image 5 "$(native "$image")"
  [ $code -eq 0 ] || fail "flash: exit code $code, $(output)"
  for line in 'chip type 5, variant 2: 491520 bytes of flash at 0x08000000' \
    'writing: 100% (20000 of 20000 bytes)' 'verifying: 100% (20000 of 20000 bytes)' \
    "$(native "$image") is in the flash"; do
    printed "$line" || fail "flash: no line '$line' in $(output)"
  done
  if [ "$system" = linux ]; then
    # The flash file's first window is the chip's flash: its base and size
    # (32 bits each, little-endian), then its bytes.
    [ "$(generation flash)" != 0 ] || fail "the flash was not written"
    flash=$work/rig/probe-0.flash.$(generation flash)
    [ "$(od -An -tx1 -N8 "$flash" | tr -d ' ')" = 0000000800800700 ] ||
      fail "the flash file starts with $(od -An -tx1 -N8 "$flash")"
    tail -c +9 "$flash" | head -c 20000 | cmp -s - "$image" || fail "the flash does not hold the image"
  fi

  # Each step that fails stops the example: the chip is of type 5, not 1;
  # transfer 60 is in the write pass, transfer 200 in the verify pass.
  for case in '1 0 chip type 1 not selected: result 1' \
    "5 60 writing $(native "$image") failed: result 10002" \
    "5 200 verifying $(native "$image") failed: result 10002"; do
    chip=${case%% *}
    rest=${case#* }
    LORVEX_SIM_FAIL_TRANSFER=${rest%% *} run flash_image "$chip" "$(native "$image")"
    [ $code -ne 0 ] && said "${rest#* }" || fail "'${rest#* }': exit code $code, $(output)"
  done
}

update_firmware() {
  firmware=$work/firmware.bin
  random_file "$firmware" 3000
  fresh_rig
  run update_firmware "$(native "$firmware")"
  [ $code -eq 0 ] || fail "update: exit code $code, $(output)"
  for line in 'probe 0 runs firmware 2.7 (model 2.0)' 'updating: 100% (6000 of 6000)' \
    "updated from $(native "$firmware"): the probe restarts in RV mode with its new firmware"; do
    printed "$line" || fail "update: no line '$line' in $(output)"
  done
  cmp -s "$work/rig/probe-0.firmware.$(generation firmware)" "$firmware" ||
    fail "the probe does not hold the firmware"
  [ "$(sed -n 's/^mode //p' "$work/rig/probe-0")" = rv ] || fail "the probe is not back in RV mode"

  # A probe left in its boot loader by an update cut off gets its firmware
  # and leaves the boot loader.
  fresh_rig
  LORVEX_SIM_MODE=iap run update_firmware "$(native "$firmware")"
  [ $code -eq 0 ] &&
    printed 'probe 0 is in its boot loader, with no firmware running: the update finishes it' ||
    fail "update from the boot loader: exit code $code, $(output)"
  cmp -s "$work/rig/probe-0.firmware.$(generation firmware)" "$firmware" &&
    [ "$(sed -n 's/^mode //p' "$work/rig/probe-0")" = rv ] ||
    fail "the update from the boot loader left the probe in mode $(sed -n 's/^mode //p' "$work/rig/probe-0")"

  # A file that does not load leaves the probe's firmware as it was.
  fresh_rig
  run update_firmware "$(native "$work/missing.bin")"
  [ $code -ne 0 ] && said "failed: result 3" || fail "a missing file: exit code $code, $(output)"
  [ "$(generation firmware)" = 0 ] || fail "a missing file cost the probe its firmware"
  # Transfer 40 is in the write pass.
  LORVEX_SIM_FAIL_TRANSFER=40 run update_firmware "$(native "$firmware")"
  [ $code -ne 0 ] && said "failed: result 10002" ||
    fail "a failed transfer: exit code $code, $(output)"
}

case $example in
  list_probes | flash_image | update_firmware) $example ;;
  *)
    echo "no example $example" >&2
    exit 2
    ;;
esac
[ $status -eq 0 ] && echo "$example: ok"
exit $status
