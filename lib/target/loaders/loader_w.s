/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader W (DAP loader kind 8): flash controller block with 256-byte fast
 * pages written word by word and started by PGSTART; Thumb-2 for an Armv7-M
 * core. */
    .include "target_keys.inc"
    .include "flash_ctl.inc"
    .include "flash_ctl_thumb.inc"

/* r0 = address, r1 = byte count, r2 = data: program the 256-byte pages that
 * the count covers from the page of r0. 1 when the controller reports a
 * write-protection error, else 0. A count of 0 covers no page: the
 * controller is not touched. */
    .org  0xF2
    .thumb_func
lorvex_program:
    cbz   r1, 9f
    push  {r4, r5, lr}
    ldr   r3, lit_fc_base
    bic   r0, r0, #0xFF
    ldr   r4, [r3, #FC_CONTROL]
    orr   r4, r4, #CR_PAGE_PG
    str   r4, [r3, #FC_CONTROL]
1:  movs  r5, #64
2:  ldr   r4, [r2], #4
    str   r4, [r0], #4
3:  ldr   r4, [r3, #FC_STATUS]
    lsls  r4, r4, #30
    bmi   3b
    subs  r5, #1
    bne   2b
    ldr   r4, [r3, #FC_CONTROL]
    orr   r4, r4, #CR_PGSTART
    str   r4, [r3, #FC_CONTROL]
    bl    wait_busy
    subs  r1, #256
    bgt   1b
    ldr   r4, [r3, #FC_CONTROL]
    bic   r4, r4, #CR_PAGE_PG
    str   r4, [r3, #FC_CONTROL]
    ldr   r4, [r3, #FC_STATUS]
    ands  r4, r4, #SR_WRPRTERR
    beq   4f
    str   r4, [r3, #FC_STATUS]
    movs  r4, #1
4:  mov   r0, r4
    pop   {r4, r5, pc}
9:  movs  r0, #0
    bx    lr

    .include "flash_ctl_thumb_tail.inc"

ident:
    .asciz "Lorvex loader W"
    .org  412, 0xFF

    .section .lorvex_table, "a"
    .balign 4
    .word 0x20000021, 0x20000065, 0x20000077, 0x200000B3, 0x200000F3
    .word 0x20000001, 0x20000C00, 0x20001000, 0x20000400, 0x20000000, 412
