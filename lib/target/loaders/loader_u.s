/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader U (chip type 10, and the erase that precedes a clear): serial flash
 * behind the port at 0x4000103B (MODE, CTRL, STAT, DATA, DIV). Turns the port
 * on at the fastest clock and puts both back at the end. Its failures all end
 * with RES_PROGRAM: this target reports no other codes.
 * Registers: a7 operation bits, a1 address, a2 count, a0 result, s0 port,
 * s1 data pointer, s3 64 KiB blocks of the size code, s4 saved divider, s5
 * flash size, s6 write guard to close, s7 guard registers. */
    .option norelax
    .include "target_keys.inc"
    .include "loader_abi.inc"
    .include "cmd_flash.inc"
    .equ PORT_BASE, 0x4000103B
    .equ PORT_MODE, 0
    .equ PORT_CTRL, 1
    .equ PORT_STAT, 2
    .equ PORT_DATA, 3
    .equ PORT_DIV, 4
    .equ CTRL_SELECT, 0x01
    .equ CTRL_INPUT, 0x02
    .equ SIZE_CODE, 0x40001080
    .equ REVISION, 0x40002002
    .equ GUARD_BASE, 0x40005000
    .equ GUARD_OPEN, 5
    .equ GUARD_CLOSE, 6
    .equ GUARD_CONTROL, 7
    .equ DATA_BUFFER, 0x20001000
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .text
    .global _start
_start:
    mv    a7, a0
    li    a0, RES_OK
    li    s0, PORT_BASE
    li    t0, 1
    sb    t0, PORT_MODE(s0)
    lbu   s4, PORT_DIV(s0)
    sb    zero, PORT_DIV(s0)
    /* Size code c: 2^(c+1) - 1 blocks of 64 KiB, one of 32 KiB, six of 4 KiB. */
    li    t0, SIZE_CODE
    lbu   t0, 0(t0)
    andi  t0, t0, 7
    li    s3, 2
    sll   s3, s3, t0
    slli  s5, s3, 16
    li    t0, 0x2000
    sub   s5, s5, t0
    addi  s3, s3, -1
    andi  t0, a7, OP_ERASE_ALL
    beqz  t0, 3f
    jal   s11, op_erase_all
3:  andi  t0, a7, OP_ERASE_RANGE
    beqz  t0, 4f
    /* The 256-byte pages that [a1, a1 + a2) touches, refused past the end. */
    andi  a4, a1, -256
    add   t3, a1, a2
    addi  t3, t3, 255
    andi  t3, t3, -256
    bltu  s5, t3, fail
    jal   s11, erase_walk
4:  andi  t0, a7, OP_PROGRAM
    beqz  t0, 5f
    jal   s11, op_program
5:  andi  t0, a7, OP_VERIFY
    beqz  t0, finish
    jal   s11, op_verify
    j     finish
fail:
    li    a0, RES_PROGRAM
finish:
    sb    s4, PORT_DIV(s0)
    sb    zero, PORT_MODE(s0)
    ebreak

/* Whole erase from address 0 by the size code. */
op_erase_all:
    li    a4, 0
    mv    t3, s3
    li    a5, CMD_ERASE_64K
1:  jal   s10, erase_unit
    bnez  t1, fail
    li    t0, 0x10000
    add   a4, a4, t0
    addi  t3, t3, -1
    bnez  t3, 1b
    li    a5, CMD_ERASE_32K
    jal   s10, erase_unit
    bnez  t1, fail
    li    t0, 0x8000
    add   a4, a4, t0
    li    t3, 6
    li    a5, CMD_ERASE_4K
2:  jal   s10, erase_unit
    bnez  t1, fail
    li    t0, 0x1000
    add   a4, a4, t0
    addi  t3, t3, -1
    bnez  t3, 2b
    jr    s11

/* Erase [a4, t3) with the largest unit that the alignment and what is left
 * allow: 64 KiB, 32 KiB, 4 KiB or a 256-byte page. */
erase_walk:
1:  bgeu  a4, t3, 9f
    sub   t2, t3, a4
    li    t4, 0x10000
    li    a5, CMD_ERASE_64K
    addi  t0, t4, -1
    and   t0, a4, t0
    bnez  t0, 2f
    bgeu  t2, t4, 5f
2:  li    t4, 0x8000
    li    a5, CMD_ERASE_32K
    addi  t0, t4, -1
    and   t0, a4, t0
    bnez  t0, 3f
    bgeu  t2, t4, 5f
3:  li    t4, 0x1000
    li    a5, CMD_ERASE_4K
    addi  t0, t4, -1
    and   t0, a4, t0
    bnez  t0, 4f
    bgeu  t2, t4, 5f
4:  li    t4, 0x100
    li    a5, CMD_ERASE_PAGE
5:  jal   s10, erase_unit
    bnez  t1, fail
    add   a4, a4, t4
    j     1b
9:  jr    s11

/* Program the 256-byte pages from a1 & ~255 up to a1 + a2. When the write
 * guard is on (revision 0 and guard control bit 7) it is opened first and
 * closed afterwards, on failure too. */
op_program:
    li    s6, 0
    li    s7, GUARD_BASE
    li    t0, REVISION
    lbu   t0, 0(t0)
    andi  t0, t0, 0x0F
    bnez  t0, 1f
    lb    t0, GUARD_CONTROL(s7)
    bgez  t0, 1f
    li    t0, GUARD_KEY_OPEN
    sb    t0, GUARD_OPEN(s7)
    li    s6, 1
1:  andi  a4, a1, -256
    add   t3, a1, a2
    li    s1, DATA_BUFFER
2:  bgeu  a4, t3, 7f
    addi  t0, a4, 256
    bltu  s5, t0, 6f
    jal   s10, program_page
    bnez  t1, 6f
    addi  a4, a4, 256
    j     2b
6:  li    a0, RES_PROGRAM
7:  beqz  s6, 8f
    li    t0, GUARD_KEY_CLOSE
    sb    t0, GUARD_CLOSE(s7)
8:  bnez  a0, finish
    jr    s11

    .include "cmd_rv_bytes.inc"

/* Compare a2 bytes from a1, read with the fast read, with the data buffer. */
op_verify:
    li    a3, CMD_FAST_READ
    jal   t6, cmd_begin
    mv    a4, a1
    jal   ra, send_address
    li    a3, 0
    jal   t6, send_byte
    VERIFY_BYTES

    .include "cmd_rv.inc"

ident:
    .asciz "Lorvex loader U: serial flash, 64K/32K/4K/256-byte erase"
    .org 1386, 0xFF
