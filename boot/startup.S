// startup: the first instruction of the loader image.
//
// The boot loader jumps here wherever it placed the image. There is no stack
// yet and a0-a3 belong to the boot loader, so only t0-t3 and at are used
// (t2, t3 and at only on the move path) and no other register is touched.
#include "boot/memory_map.h"
#include "boot/mips.h"

    .set noreorder
    .set noat
    .section .text.entry, "ax", @progbits
    .globl startup
    .type startup, @function
startup:
    // Processor state. The watch point and Cause are cleared while the boot
    // loader's Status is still in force; from the Status write on the core
    // runs in kernel mode with interrupts off.
    mtc0    $zero, $CP0_WATCHLO     // the watch point's I, R, W off
    mtc0    $zero, $CP0_WATCHHI
    mtc0    $zero, $CP0_CAUSE       // IP1/IP0, IV, WP, DC cleared
    mfc0    $t0, $CP0_STATUS
    li      $t1, ST0_CU0 | ST0_MODE_BITS
    or      $t0, $t0, $t1           // CU0 on, and IE, EXL, ERL, KSU all set...
    xori    $t0, $t0, ST0_MODE_BITS // ...so that flipping them clears them
    mtc0    $t0, $CP0_STATUS
    ehb                             // the new Status before Config is touched
    mfc0    $t0, $CP0_CONFIG
    li      $t1, ~CONF_K0
    and     $t0, $t0, $t1
    ori     $t0, $t0, CONF_K0_WRITE_BACK // kseg0 cacheable write-back
    mtc0    $t0, $CP0_CONFIG
    nop
    mtc0    $zero, $CP0_COUNT
    mtc0    $zero, $CP0_COMPARE     // also drops a pending timer interrupt
    ehb

    // Run address: ra gets where label 1 really is, t0 where it was linked.
    la      $t0, 1f
    bal     1f
    nop
1:  subu    $t1, $ra, $t0           // run offset, modulo 2^32
    beq     $t1, $zero, 5f          // already at LOADER_LINK_ADDR: nothing to move
    nop

    // Move the image and its tail up to WORKVARS_ADDR, ascending, one word at
    // a time. The first word goes before the first test. Signed compare: both
    // addresses are in kseg0, where signed and unsigned order agree.
    // startup_move .. startup_cache: the move, for the phase counter.
    .globl  startup_move
startup_move:
    li      $t2, LOADER_LINK_ADDR   // dst
    addu    $t3, $t2, $t1           // src: the loaded copy's first byte
    la      $at, WORKVARS_ADDR
2:  lw      $t0, 0($t3)
    addiu   $t2, $t2, 4
    addiu   $t3, $t3, 4
    slt     $t1, $t2, $at
    bne     $t1, $zero, 2b
    sw      $t0, -4($t2)            // delay slot: the store of this word

    // Make the moved code visible to instruction fetch: write each line of
    // the destination back from the data cache, then drop it from the
    // instruction cache. Tested before each line; WORKVARS_ADDR excluded.
    // startup_cache .. startup_cache_end: the cache loop with its sync.
    .globl  startup_cache
startup_cache:
    li      $t2, LOADER_LINK_ADDR
    beq     $t2, $at, 4f
    nop
3:  cache   CACHE_HIT_WRITEBACK_INV_D, 0($t2)
    cache   CACHE_HIT_INVALIDATE_I, 0($t2)
    addiu   $t2, $t2, CACHE_LINE_SIZE
    bne     $t2, $at, 3b
    nop
4:  sync                            // the write-backs complete before the jump
    .globl  startup_cache_end
startup_cache_end:

    // Clear the working variables, on both paths, tested first.
5:  la      $t0, WORKVARS_ADDR
    la      $t1, WORKVARS_ADDR + WORKVARS_SIZE
6:  beq     $t0, $t1, 7f
    nop
    sw      $zero, 0($t0)
    b       6b
    addiu   $t0, $t0, 4             // delay slot: next word

7:  la      $sp, STACK_TOP - STACK_TOP_GAP
    // First transfer into the moved copy: an absolute jump through a register.
    // ra keeps the run address of label 1.
    la      $t0, boot_main
    jr      $t0
    nop
    .size startup, . - startup
