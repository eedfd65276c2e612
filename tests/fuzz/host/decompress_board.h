// The decoder's memory in the fuzz build: buffers of exactly the sizes the
// run asks for, so that the address sanitizer sees any access past them.
#ifndef TESTS_FUZZ_HOST_DECOMPRESS_BOARD_H
#define TESTS_FUZZ_HOST_DECOMPRESS_BOARD_H

#include <stdint.h>

extern uint8_t* fuzz_kernel_image;
extern uint32_t* fuzz_prob_table;

inline uint8_t* kernel_image_base() { return fuzz_kernel_image; }

inline uint32_t* prob_table_base() { return fuzz_prob_table; }

#endif
