/* The boot file: the raw loader image taken whole as the one section .text
 * at KERNEL_LOAD_ADDR, where the boot loader places it, entered at its first
 * byte. Its input is loader.bin as objcopy -I binary makes it, which brings
 * the _binary_loader_bin_* symbols. */
#include "boot/memory_map.h"

OUTPUT_ARCH(mips)
ENTRY(startup)
SECTIONS
{
    .text KERNEL_LOAD_ADDR : { *(.text) }
    startup = ADDR(.text);
    /DISCARD/ : { *(*) }
}
