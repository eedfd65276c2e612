// What the host build of the loader's routines links against: the working
// variables as an ordinary object, and the buffers that stand for the kernel
// image and prob_table (tests point them at their own).
#include "boot/memory_map.h"

extern "C" working_variables workvars;
working_variables workvars;

uint8_t* host_kernel_image;
uint32_t* host_prob_table;
