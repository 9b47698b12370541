/* SPDX-License-Identifier: MIT OR Apache-2.0 */
/* Loader V (DAP loader kind 4): flash controller block with 128-byte fast
 * pages loaded 16 bytes at a time; Thumb-2 for an Armv7-M core. */
    .include "target_keys.inc"
    .include "flash_ctl.inc"
    .include "flash_ctl_thumb.inc"

    .include "flash_ctl_thumb_tail.inc"
lit_keep_mask: .word 0x102FF

ident:
    .asciz "Lorvex loader V: 128-byte fast pages, buffer loads of 16 bytes"

/* r0 = address, r1 = byte count, r2 = data: program the 128-byte pages that
 * the count covers from the page of r0. 1 on a programming error, else 0. A
 * count of 0 covers no page: the controller is not touched. */
    .org  0x1BA, 0xFF
    .thumb_func
lorvex_program:
    cbz   r1, 9f
    push  {r4-r7, lr}
    ldr   r3, lit_fc_base
    ldr   r6, lit_keep_mask
    bic   r0, r0, #0x7F
    ldr   r4, [r3, #FC_CONTROL]
    orr   r4, r4, #CR_PAGE_PG
    str   r4, [r3, #FC_CONTROL]
1:  ldr   r4, [r3, #FC_CONTROL]
    ands  r4, r6
    orr   r4, r4, #CR_BUF_RST
    str   r4, [r3, #FC_CONTROL]
    bl    wait_busy
    movs  r5, #8
2:  ldmia r2!, {r4, r7, r12, lr}
    stmia r0!, {r4, r7, r12, lr}
    ldr   r4, [r3, #FC_CONTROL]
    orr   r4, r4, #CR_BUF_LOAD
    str   r4, [r3, #FC_CONTROL]
    bl    wait_busy
    subs  r5, #1
    bne   2b
    sub   r4, r0, #128
    str   r4, [r3, #FC_ADDRESS]
    ldr   r4, [r3, #FC_CONTROL]
    orr   r4, r4, #CR_STRT
    str   r4, [r3, #FC_CONTROL]
    bl    wait_busy
    ldr   r5, [r3, #FC_STATUS]
    ands  r5, r5, #SR_ERRORS
    bne   3f
    subs  r1, #128
    bgt   1b
3:  cbz   r5, 4f
    str   r5, [r3, #FC_STATUS]
4:  ldr   r4, [r3, #FC_CONTROL]
    movw  r6, #0x2FF
    ands  r4, r6
    str   r4, [r3, #FC_CONTROL]
    subs  r0, r5, #0
    it    ne
    movne r0, #1
    pop   {r4-r7, pc}
9:  movs  r0, #0
    bx    lr
    .org  564, 0xFF

    .section .lorvex_table, "a"
    .balign 4
    .word 0x20000021, 0x20000065, 0x20000077, 0x200000B3, 0x200001BB
    .word 0x20000001, 0x20000C00, 0x20001000, 0x20000400, 0x20000000, 564
