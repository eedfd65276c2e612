// UART output: one character by polling, and counted buffers with CR after LF.
#include "console/console.h"
#include "console_board.h"

namespace {

inline void wait_thre() {
    while ((uart_load_lsr() & UART_LSR_THRE) == 0) {
    }
}

}  // namespace

// Kept out of line: console_write calls it twice per byte, and one copy of
// the two waits is cheaper in flash than two.
extern "C" __attribute__((noinline)) void console_putc(int8_t c) {
    wait_thre();
    uart_store_thr(static_cast<uint32_t>(static_cast<int32_t>(c)));
    // Returning only once the UART has taken the character keeps at most one
    // character in flight.
    wait_thre();
}

extern "C" void console_write(void* /* context */, const char* buf, int32_t count) {
    // The marker test comes first so that the byte is read only for count 1.
    if (count == 1 && buf[0] == '\0') return;
    for (int32_t i = 0; i < count; ++i) {
        const char c = buf[i];
        console_putc(static_cast<int8_t>(c));
        if (c == '\n') console_putc('\r');
    }
}
