#include "boot/kernel_write_back.h"

#include "boot/memory_map.h"
#include "boot/mips.h"

// No sync afterwards: the start message and the jump follow, and the kernel
// is entered through the instruction cache that was just invalidated.
extern "C" void kernel_write_back(uint32_t start, uint32_t size) {
    constexpr uint32_t line_mask = ~uint32_t(CACHE_LINE_SIZE - 1);
    uint32_t line = start & line_mask;
    const uint32_t last = (start + size - 1) & line_mask;
    for (;;) {
        asm volatile("cache %1, 0(%0)\n\tcache %2, 0(%0)"
                     :
                     : "r"(line), "i"(CACHE_HIT_WRITEBACK_INV_D), "i"(CACHE_HIT_INVALIDATE_I)
                     : "memory");
        if (line == last) break;
        line += CACHE_LINE_SIZE;
    }
}
