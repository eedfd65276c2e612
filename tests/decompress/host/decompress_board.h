// The decoder's memory in host tests and the fuzzer: buffers that they point
// these at (of exactly the asked sizes, so that a sanitizer sees any access
// past them).
#ifndef TESTS_DECOMPRESS_HOST_DECOMPRESS_BOARD_H
#define TESTS_DECOMPRESS_HOST_DECOMPRESS_BOARD_H

#include <stdint.h>

extern uint8_t* host_kernel_image;
extern uint32_t* host_prob_table;

inline uint8_t* kernel_image_base() { return host_kernel_image; }

inline uint32_t* prob_table_base() { return host_prob_table; }

#endif
