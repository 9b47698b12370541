/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader P (chip type 1): flash controller block at 0x40022000 with 128-byte
 * fast pages; the page buffer is loaded after every 16 bytes. */
    .option norelax
    .include "target_keys.inc"
    .include "flash_ctl.inc"
    .include "loader_abi.inc"
    .equ LOAD_BYTES, 16
    .equ PAGE, 128
    .equ DATA_BUFFER, 0x20001000
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .include "flash_ctl_rv_main.inc"

    .include "flash_ctl_rv_buffer_load.inc"

    .include "flash_ctl_rv.inc"

ident:
    .asciz "Lorvex loader P: 128-byte pages"
    .org 464, 0xFF
