// The console's contact with the board: two uncached whole-word accesses to
// the UART, and the halt after the print engine's fatal message.
#ifndef CONSOLE_TARGET_CONSOLE_BOARD_H
#define CONSOLE_TARGET_CONSOLE_BOARD_H

#include <stdint.h>

#include "boot/memory_map.h"
#include "console/console.h"

inline uint32_t uart_load_lsr() {
    return *reinterpret_cast<volatile uint32_t*>(CONSOLE_UART_ADDR + UART_LSR);
}

inline void uart_store_thr(uint32_t word) {
    *reinterpret_cast<volatile uint32_t*>(CONSOLE_UART_ADDR + UART_THR) = word;
}

[[noreturn]] inline void console_halt() {
    for (;;) asm volatile("");
}

#endif
