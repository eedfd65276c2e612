// The decoder's memory on the board: the kernel image at KERNEL_LOAD_ADDR,
// prob_table from STACK_TOP upward, both link-time constants.
#ifndef DECOMPRESS_TARGET_DECOMPRESS_BOARD_H
#define DECOMPRESS_TARGET_DECOMPRESS_BOARD_H

#include <stdint.h>

#include "boot/memory_map.h"

inline uint8_t* kernel_image_base() { return reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR); }

inline uint32_t* prob_table_base() { return STACK_TOP; }

#endif
