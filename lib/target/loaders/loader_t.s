/* Loader T (chip type 9): flash controller block at 0x40022000 with 64-byte
 * fast pages; the page buffer is loaded after every word. Its data buffer
 * sits right behind it, at 0x20000200, for the target's small RAM. */
    .option norelax
    .include "target_keys.inc"
    .include "flash_ctl.inc"
    .include "loader_abi.inc"
    .equ PAGE, 64
    .equ DATA_BUFFER, 0x20000200
    .global lorvex_data_buffer
    .equ lorvex_data_buffer, DATA_BUFFER

    .include "flash_ctl_rv_main.inc"

/* Program the pages from a1 & ~63 up to a1 + a2 from the data buffer: page
 * mode once; per page reset the buffer, store each word and load it into the
 * buffer, then address and start the page. */
op_program:
    andi  t3, a1, -PAGE
    add   t4, a1, a2
    li    s1, DATA_BUFFER
    li    a3, CR_PAGE_PG
    jal   ra, ctl_set
1:  bgeu  t3, t4, 3f
    li    a3, CR_BUF_RST
    jal   ra, ctl_set
    jal   ra, wait_busy
    mv    a5, t3
    addi  t2, t3, PAGE
2:  lw    a3, 0(s1)
    sw    a3, 0(a5)
    addi  s1, s1, 4
    addi  a5, a5, 4
    li    a3, CR_BUF_LOAD
    jal   ra, ctl_set
    jal   ra, wait_busy
    bltu  a5, t2, 2b
    sw    t3, FC_ADDRESS(s0)
    li    a3, CR_STRT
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
    .asciz "Lorvex loader T: 64-byte pages"
    .org 466, 0xFF
