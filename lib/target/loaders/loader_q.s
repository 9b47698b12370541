/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader Q (chip types 2 and 7): flash-ROM command port at 0x40001800 (whole
 * words at +0, bytes at +4, control at +6). Runs with every interrupt masked,
 * since the flash that it erases is where the handlers live, and with the
 * port enabled through safe-access mode; both are put back at the end.
 * Registers: a7 operation bits, a1 address, a2 count, a0 result, s0 port,
 * s1 data pointer, s2/s3 saved interrupt enables, s4 saved ROM configuration,
 * s5 end of the code area, s6 system registers, s7 interrupt controller. */
    .option norelax
    .include "target_keys.inc"
    .include "loader_abi.inc"
    .include "cmd_flash.inc"
    .include "rom_port.inc"
    .equ PORT_BASE, 0x40001800
    .equ PORT_WORD, 0
    .equ PFIC_BASE, 0xE000E000
    .equ DATA_BUFFER, 0x20005000
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .text
    .global _start
_start:
    mv    a7, a0
    li    a0, RES_OK
    li    s0, PORT_BASE
    li    s6, SYS_BASE
    li    s7, PFIC_BASE
    lw    s2, 0(s7)
    lw    s3, 4(s7)
    li    t0, -1
    sw    t0, 0x180(s7)
    sw    t0, 0x184(s7)
    lbu   s4, SYS_ROM_CONFIG(s6)
    ori   t1, s4, ROM_PORT_EN | ROM_WRITE_EN
    SET_ROM_CONFIG
    li    s5, 0x78000
    lbu   t0, SYS_INFO(s6)
    andi  t0, t0, INFO_CODE_512K
    beqz  t0, 1f
    li    s5, 0x80000
1:  andi  t0, a7, OP_UNLOCK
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
    /* The one 4 KiB block that holds a1, whatever the count; refused when it
     * lies at or past the end of the code area (which ends on a block
     * boundary, so a block below it never runs past it). */
    li    t5, RES_ERASE_BLOCK
    lui   t3, 0xFFFFF
    and   a4, a1, t3
    li    t3, 0x1000
    add   t3, a4, t3
    bgeu  a4, s5, refuse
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
    sw    s2, 0x100(s7)
    sw    s3, 0x104(s7)
    ebreak

/* Clear the protection bits when any is set; RES_PROTECT if they stay. */
op_unprotect:
    jal   ra, wait_idle
    andi  t1, a3, STATUS_PROTECT
    beqz  t1, 9f
    andi  t2, a3, 0x80
    jal   ra, write_enable
    li    a3, CMD_WRITE_STATUS
    jal   t6, cmd_begin
    mv    a3, t2
    jal   t6, send_byte
    jal   t6, cmd_end
    jal   ra, wait_idle
    andi  t1, a3, STATUS_PROTECT
    beqz  t1, 9f
    li    a0, RES_PROTECT
    j     finish
9:  jr    s11

/* Erase [a4, t3) with the largest unit that the alignment and what is left
 * allow: 64 KiB, 4 KiB or a 256-byte page. A refused erase ends with t5. */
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
    addi  t0, t4, -1
    and   t0, a4, t0
    bnez  t0, 3f
    bgeu  t2, t4, 5f
3:  li    t4, 0x100
    li    a5, CMD_ERASE_PAGE
5:  jal   s10, erase_unit
    bnez  t1, 8f
    add   a4, a4, t4
    j     1b
8:  mv    a0, t5
    j     finish
9:  jr    s11

    .include "cmd_rv_program.inc"

/* One page program of the 256 bytes at s1 to a4, sent a word at a time. */
program_page:
    jal   ra, write_enable
    li    a3, CMD_PAGE_PROGRAM
    jal   t6, cmd_begin
    jal   ra, send_address
    li    t2, 64
1:  lw    a3, 0(s1)
    sw    a3, PORT_WORD(s0)
    jal   t6, port_wait
    addi  s1, s1, 4
    addi  t2, t2, -1
    bnez  t2, 1b
    jal   t6, cmd_end
    j     finish_write

/* Compare (a2 + 3) / 4 words from a1 with the data buffer, read a word at a
 * time; RES_VERIFY at the first difference. */
op_verify:
    li    a3, CMD_READ
    jal   t6, cmd_begin
    mv    a4, a1
    jal   ra, send_address
    jal   t6, start_input
    li    s1, DATA_BUFFER
    addi  t2, a2, 3
    srli  t2, t2, 2
1:  beqz  t2, 8f
    lw    a3, PORT_WORD(s0)
    jal   t6, port_wait
    lw    t1, 0(s1)
    bne   a3, t1, 7f
    addi  s1, s1, 4
    addi  t2, t2, -1
    j     1b
7:  li    a0, RES_VERIFY
8:  jal   t6, cmd_end
    bnez  a0, finish
    jr    s11

    .include "cmd_rv.inc"

ident:
    .asciz "Lorvex loader Q: flash-ROM command port, 64K/4K/256-byte erase"
    .org 1066, 0xFF
