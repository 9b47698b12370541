/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader T (chip type 9): flash controller block at 0x40022000 with 64-byte
 * fast pages; the page buffer is loaded after every word. Its data buffer
 * sits right behind it, at 0x20000200, for the target's small RAM. */
    .option norelax
    .include "target_keys.inc"
    .include "flash_ctl.inc"
    .include "loader_abi.inc"
    .equ LOAD_BYTES, 4
    .equ PAGE, 64
    .equ DATA_BUFFER, 0x20000200
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .include "flash_ctl_rv_main.inc"

    .include "flash_ctl_rv_buffer_load.inc"

    .include "flash_ctl_rv.inc"

ident:
    .asciz "Lorvex loader T: 64-byte pages"
    .org 466, 0xFF
