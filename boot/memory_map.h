// The loader's memory map: one definition of every fixed address and size.
//
// This header is read by C++, by the assembler (startup) and by the C
// preprocessor for the linker script, so the fixed values are plain macros.
// The four addresses that depend on the size of the code and the payload
// (PAYLOAD_START, PAYLOAD_END, WORKVARS_ADDR, STACK_TOP) are symbols that
// boot/loader.lds defines when the image is linked.
#ifndef BOOT_MEMORY_MAP_H
#define BOOT_MEMORY_MAP_H

#define KERNEL_LOAD_ADDR   0x80060000
#define LOADER_LINK_ADDR   0x81800000
#define CONSOLE_UART_ADDR  0xB8020000
#define CACHE_LINE_SIZE    32
#define STACK_SIZE         8192
#define PRINT_BUF_SIZE     256

// The working-variable block: eight 32-bit words.
#define WORKVARS_SIZE      32
// Where kernel_size lies in it (the seventh word), for the code that reads
// the block from outside: the board's tests and its phase counter.
#define WORKVARS_KERNEL_SIZE_OFFSET 24
// The payload's header: the properties byte, the 32-bit dictionary size and
// the 64-bit uncompressed size, little-endian; the raw LZMA stream follows.
#define PAYLOAD_HEADER_SIZE 13
// sp starts this far below STACK_TOP; nothing is ever stored above it.
#define STACK_TOP_GAP      16
// The largest kernel image that still ends at or below the running loader.
#define KERNEL_SIZE_MAX    (LOADER_LINK_ADDR - KERNEL_LOAD_ADDR)

#if !defined(__ASSEMBLER__) && !defined(LINKER_SCRIPT)
#include <stddef.h>
#include <stdint.h>

// On the target every field is one 32-bit word, at the offsets checked below.
// The host build of the portable code has the same fields in the same order,
// but its pointers are host-sized: there the offsets and the size differ, and
// nothing may depend on them.
struct working_variables {
    uint32_t payload_left;
    const uint8_t* payload_ptr;
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
    uint32_t* prob_table_addr;
    uint32_t kernel_size;
    uint8_t* kernel_load_addr;
};

#if defined(__mips__)
static_assert(sizeof(working_variables) == WORKVARS_SIZE, "eight 32-bit words");
static_assert(offsetof(working_variables, payload_left) == 0, "word 0");
static_assert(offsetof(working_variables, payload_ptr) == 4, "word 1");
static_assert(offsetof(working_variables, lc) == 8, "word 2");
static_assert(offsetof(working_variables, lp) == 12, "word 3");
static_assert(offsetof(working_variables, pb) == 16, "word 4");
static_assert(offsetof(working_variables, prob_table_addr) == 20, "word 5");
static_assert(offsetof(working_variables, kernel_size) == WORKVARS_KERNEL_SIZE_OFFSET, "word 6");
static_assert(offsetof(working_variables, kernel_load_addr) == 28, "word 7");
#endif

// The block at WORKVARS_ADDR on the target; an ordinary object in host tests.
extern "C" working_variables workvars;

#if defined(__mips__)
// Link-time addresses. Declared with the alignment of what they hold so that
// every access through them is a plain load or store.
extern "C" const uint8_t PAYLOAD_START[];
extern "C" const uint8_t PAYLOAD_END[];
extern "C" uint32_t STACK_TOP[];          // the first entry of prob_table
extern "C" const uint8_t PAYLOAD_LENGTH[]; // absolute: PAYLOAD_END - PAYLOAD_START
#endif
#endif

#endif
