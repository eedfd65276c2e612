// The kernel write-back: the kernel image's range made visible to
// instruction fetch before the jump into it.
#ifndef BOOT_KERNEL_WRITE_BACK_H
#define BOOT_KERNEL_WRITE_BACK_H

#include <stdint.h>

// Writes back and invalidates every cache line that holds a byte of
// [start, start + size): data cache first, then instruction cache, line by
// line in ascending order, the line of the last byte included. Sizes from 1
// up: the caller never passes 0.
extern "C" void kernel_write_back(uint32_t start, uint32_t size);

#endif
