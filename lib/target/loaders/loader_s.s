/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader S (chip types 5 and 6): flash controller block at 0x40022000 with
 * 256-byte fast pages written word by word straight into the page buffer
 * (write-busy after each word) and programmed by PGSTART. */
    .option norelax
    .include "target_keys.inc"
    .include "flash_ctl.inc"
    .include "loader_abi.inc"
    .equ PAGE, 256
    .equ DATA_BUFFER, 0x20001000
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .include "flash_ctl_rv_main.inc"

/* Program the pages from a1 & ~255 up to a1 + a2 from the data buffer: per
 * page enter page mode and wait, store its 64 words waiting while write-busy
 * after each, then PGSTART and wait. */
op_program:
    andi  t3, a1, -PAGE
    add   t4, a1, a2
    li    s1, DATA_BUFFER
1:  bgeu  t3, t4, 3f
    li    a3, CR_PAGE_PG
    jal   ra, ctl_set
    jal   ra, wait_busy
    mv    a5, t3
    addi  t2, t3, PAGE
2:  lw    a3, 0(s1)
    sw    a3, 0(a5)
    addi  s1, s1, 4
    addi  a5, a5, 4
4:  lw    a4, FC_STATUS(s0)
    andi  a4, a4, SR_WRBSY
    bnez  a4, 4b
    bltu  a5, t2, 2b
    li    a3, CR_PGSTART
    jal   ra, ctl_set
    jal   ra, wait_busy
    jal   ra, check_program
    addi  t3, t3, PAGE
    j     1b
3:  li    a3, CR_PAGE_PG
    jal   ra, ctl_clear
    jr    s11

    .include "flash_ctl_rv.inc"

ident:
    .asciz "Lorvex loader S: 256-byte pages"
    .org 416, 0xFF
