// The console's board layer in host builds: the two UART accesses and the
// halt go to a recording fake (uart_fake.h) instead of the hardware.
#ifndef TESTS_CONSOLE_HOST_CONSOLE_BOARD_H
#define TESTS_CONSOLE_HOST_CONSOLE_BOARD_H

#include <stdint.h>

uint32_t uart_load_lsr();
void uart_store_thr(uint32_t word);
// Unwinds back to the test, which sees uart_fake::halted.
[[noreturn]] void console_halt();

#endif
