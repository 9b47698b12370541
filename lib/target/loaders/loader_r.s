/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader R (chip type 3): flash-ROM command port with its data register at
 * 0x40001018 and its control register at 0x4000101A, enabled through
 * safe-access mode and put back at the end. Erases whole 4 KiB blocks.
 * Registers: a7 operation bits, a1 address, a2 count, a0 result, s0 port,
 * s1 data pointer, s4 saved ROM configuration, s5 end of the flash, s6
 * system registers. */
    .option norelax
    .include "target_keys.inc"
    .include "loader_abi.inc"
    .include "cmd_flash.inc"
    .include "rom_port.inc"
    .equ PORT_BASE, 0x40001014
    .equ FLASH_END, 0x80000
    .equ DATA_BUFFER, 0x20001000
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .text
    .global _start
_start:
    mv    a7, a0
    li    a0, RES_OK
    li    s0, PORT_BASE
    li    s6, SYS_BASE
    lbu   s4, SYS_ROM_CONFIG(s6)
    ori   t1, s4, ROM_PORT_EN | ROM_WRITE_EN
    SET_ROM_CONFIG
    li    s5, FLASH_END
    andi  t0, a7, OP_UNLOCK
    beqz  t0, 2f
    jal   s11, op_unprotect
2:  andi  t0, a7, OP_ERASE_ALL
    beqz  t0, 3f
    li    a4, 0
    li    t3, 0x78000
    li    t5, RES_ERASE_ALL
    jal   s11, erase_walk
3:  andi  t0, a7, OP_ERASE_RANGE
    beqz  t0, 4f
    /* [a1, a1 + a2) widened to whole 4 KiB blocks; refused when it runs past
     * the end of the flash. */
    li    t5, RES_ERASE_BLOCK
    srli  a4, a1, 12
    slli  a4, a4, 12
    add   t3, a1, a2
    li    t0, 0xFFF
    add   t3, t3, t0
    srli  t3, t3, 12
    slli  t3, t3, 12
    bltu  s5, t3, refuse
    jal   s11, erase_walk
4:  andi  t0, a7, OP_PROGRAM
    beqz  t0, 5f
    jal   s11, op_program
5:  andi  t0, a7, OP_VERIFY
    beqz  t0, finish
    jal   s11, op_verify
    j     finish
refuse:
    mv    a0, t5
finish:
    mv    t1, s4
    SET_ROM_CONFIG
    ebreak

/* Once the flash is idle, set the protection bits to 0x44 (only the top
 * 32 KiB) unless they read 0 or 0x44; RES_PROTECT if they do not take. */
    .equ PROTECT_TOP, 0x44
op_unprotect:
    jal   ra, wait_idle
    andi  t1, a3, STATUS_PROTECT
    beqz  t1, 9f
    li    t0, PROTECT_TOP
    beq   t1, t0, 9f
    andi  t2, a3, 0x80
    ori   t2, t2, PROTECT_TOP
    jal   ra, write_enable
    li    a3, CMD_WRITE_STATUS
    jal   t6, cmd_begin
    mv    a3, t2
    jal   t6, send_byte
    jal   t6, cmd_end
    jal   ra, wait_idle
    andi  t1, a3, STATUS_PROTECT
    li    t0, PROTECT_TOP
    beq   t1, t0, 9f
    li    a0, RES_PROTECT
    j     finish
9:  jr    s11

/* Erase [a4, t3), whole 4 KiB blocks, with 64 KiB erases where the alignment
 * and what is left allow. A refused erase ends with t5. */
erase_walk:
1:  bgeu  a4, t3, 9f
    sub   t2, t3, a4
    li    t4, 0x10000
    li    a5, CMD_ERASE_64K
    addi  t0, t4, -1
    and   t0, a4, t0
    bnez  t0, 2f
    bgeu  t2, t4, 5f
2:  li    t4, 0x1000
    li    a5, CMD_ERASE_4K
5:  jal   s10, erase_unit
    bnez  t1, 8f
    add   a4, a4, t4
    j     1b
8:  mv    a0, t5
    j     finish
9:  jr    s11

    .include "cmd_rv_program.inc"

    .include "cmd_rv_bytes.inc"

/* Compare a2 bytes from a1 with the data buffer; RES_VERIFY at the first
 * difference. */
op_verify:
    li    a3, CMD_READ
    jal   t6, cmd_begin
    mv    a4, a1
    jal   ra, send_address
    VERIFY_BYTES

    .include "cmd_rv.inc"

ident:
    .asciz "Lorvex loader R: flash-ROM command port, whole 4K blocks"
    .org 1204, 0xFF
