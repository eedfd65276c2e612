/* The default kernel runs where every kernel image runs: KERNEL_LOAD_ADDR. */
#include "boot/memory_map.h"

OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
    .text KERNEL_LOAD_ADDR : { *(.text) }
    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.data) *(.bss) }
}
