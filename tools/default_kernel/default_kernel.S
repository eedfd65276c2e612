// The default kernel image: what `make` builds the loader around when no
// kernel is given. Like a real kernel image it starts with 1,024 zero bytes
// (run as no-operations) and is linked to run at KERNEL_LOAD_ADDR. It reports
// on the console what the loader handed it, then stops.
#include "boot/memory_map.h"

    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    .space 1024

    move    $s0, $a0
    move    $s1, $a1
    move    $s2, $a2
    move    $s3, $a3
    mfc0    $s4, $12                // Status
    mfc0    $s5, $16                // Config
    li      $t9, CONSOLE_UART_ADDR

    .macro REPORT text, value
    la      $a0, \text
    bal     puts
    nop
    bal     puthex
    move    $a0, \value             // delay slot: the value to print
    .endm

    REPORT  text_a0, $s0
    REPORT  text_a1, $s1
    REPORT  text_a2, $s2
    REPORT  text_a3, $s3
    REPORT  text_status, $s4
    REPORT  text_config, $s5
    la      $a0, text_end
    bal     puts
    nop
stop:
    b       stop
    nop

// puts: the NUL-terminated text at a0.
puts:
    move    $t8, $ra
1:  lbu     $a1, 0($a0)
    beq     $a1, $zero, 2f
    nop
    bal     putc
    addiu   $a0, $a0, 1
    b       1b
    nop
2:  jr      $t8
    nop

// puthex: a0 as eight lower-case hexadecimal digits.
puthex:
    move    $t8, $ra
    li      $t2, 8
1:  srl     $a1, $a0, 28
    sll     $a0, $a0, 4
    sltiu   $t0, $a1, 10
    bne     $t0, $zero, 2f
    addiu   $a1, $a1, '0'
    addiu   $a1, $a1, 'a' - '0' - 10
2:  bal     putc
    addiu   $t2, $t2, -1
    bne     $t2, $zero, 1b
    nop
    jr      $t8
    nop

// putc: the character in a1, once the UART can take it.
putc:
1:  lw      $t0, 0x14($t9)
    andi    $t0, $t0, 0x20
    beq     $t0, $zero, 1b
    nop
    jr      $ra
    sw      $a1, 0($t9)

text_a0:     .asciz "Kernel received: a0="
text_a1:     .asciz " a1="
text_a2:     .asciz " a2="
text_a3:     .asciz " a3="
text_status: .asciz " status="
text_config: .asciz " config="
text_end:    .asciz "\r\n"
