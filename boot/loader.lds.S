/* Layout of the loader image, linked to run at LOADER_LINK_ADDR.
 * Preprocessed with the C preprocessor so that the fixed addresses come
 * from boot/memory_map.h. Linked with --orphan-handling=error: a section
 * the image may not hold (.data, .bss, .sdata, .got, stray read-only data
 * such as compiler-made tables or literals) fails the link. */
#include "boot/memory_map.h"

OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
    . = LOADER_LINK_ADDR;
    .text : {
        KEEP(*(.text.entry))
        /* Every object's plain .text is empty, but each asks for 16-byte
         * alignment: gather them here, where startup ends on such a
         * boundary, so that they add no fill between the routines. */
        *(.text)
        /* The compiled routines, in the order a reader of a dump expects:
         * console first, then the payload reader, then the main sequence. */
        *(.text.format_number)
        *(.text.console_putc)
        *(.text.console_write)
        *(.text.lp_Print)
        *(.text.payload_read_byte)
        *(.text.console_printf)
        *(.text.boot_main)
        *(.text.*)
        /* The texts: the empty string first, each on a 4-byte boundary. */
        . = ALIGN(4);
        KEEP(*(.rodata.texts))
        . = ALIGN(4);
        PAYLOAD_START = .;
        KEEP(*(.payload))
        PAYLOAD_END = .;
    } =0

    PAYLOAD_LENGTH = ABSOLUTE(PAYLOAD_END - PAYLOAD_START);
    WORKVARS_ADDR = ALIGN(PAYLOAD_END, CACHE_LINE_SIZE);
    workvars = WORKVARS_ADDR;
    STACK_TOP = WORKVARS_ADDR + WORKVARS_SIZE + STACK_SIZE;

    /* startup copies upward from where the boot loader placed the image: the
     * image and the tail of its move must end at or below LOADER_LINK_ADDR,
     * or the copy overwrites words of the loaded copy before reading them.
     * The image build reads these three from the map to say so. */
    LOADER_IMAGE_SIZE = ABSOLUTE(PAYLOAD_END - LOADER_LINK_ADDR);
    MOVE_SIZE = ABSOLUTE(WORKVARS_ADDR - LOADER_LINK_ADDR);
    MOVE_LIMIT = ABSOLUTE(LOADER_LINK_ADDR - KERNEL_LOAD_ADDR);

    /* The fixed values the image was linked with, for the scripts that read
     * the layout from the link ELF (tools/print-memory-map.sh) rather than
     * from a header that may have changed since. */
    LINK_KERNEL_LOAD_ADDR = ABSOLUTE(KERNEL_LOAD_ADDR);
    LINK_LOADER_LINK_ADDR = ABSOLUTE(LOADER_LINK_ADDR);
    PAYLOAD_STREAM = ABSOLUTE(PAYLOAD_START + PAYLOAD_HEADER_SIZE);
    ASSERT(MOVE_SIZE <= MOVE_LIMIT, "the loader image cannot move itself: with the tail of its move it spans more than the bytes from KERNEL_LOAD_ADDR to LOADER_LINK_ADDR; use a smaller kernel or one that compresses better")

    /* Assembler and ABI bookkeeping that no byte of the image needs. */
    /DISCARD/ : {
        *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.comment)
        *(.gnu.attributes) *(.note.GNU-stack) *(.mdebug.*)
        *(.eh_frame) *(.debug*)
    }
    /* Empty sections that every object carries; anything in them is a fault. */
    .data  : { *(.data) }  .bss : { *(.bss) }
    ASSERT(SIZEOF(.data) == 0, "the loader image may hold no .data")
    ASSERT(SIZEOF(.bss) == 0, "the loader image may hold no .bss")
    ASSERT(startup == LOADER_LINK_ADDR, "startup must be the image's first byte")
    ASSERT(PAYLOAD_LENGTH >= PAYLOAD_HEADER_SIZE, "the payload must hold at least its header (properties, dictionary size, uncompressed size)")
}
