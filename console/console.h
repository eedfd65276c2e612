// The serial console: UART output, the number formatter and the print engine.
//
// Every routine is extern "C", so each lands in its own .text.<name> section,
// which the link layout orders.
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

#include <stdarg.h>
#include <stdint.h>

// UART registers, as byte offsets from CONSOLE_UART_ADDR; one register per
// 32-bit word, every access a whole word.
#define UART_THR       0x00  // transmit holding register (store)
#define UART_LSR       0x14  // line status register (load)
#define UART_LSR_THRE  0x20  // holding register empty: the UART can take a character

extern "C" {

// Sends one character: waits for THRE, stores the character sign-extended to
// a word, waits for THRE again.
void console_putc(int8_t c);

// Sends count bytes, a CR after every LF. A count of 0 or less, or the
// end-of-output marker (count 1, byte NUL), sends nothing. The context word
// is never read.
void console_write(void* context, const char* buf, int32_t count);

// Writes the field for value into buf[0..W-1] and returns W; no NUL, nothing
// outside the field. Flags count as set when nonzero.
int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_justify, char pad, int32_t upper_case);

// The print engine; ap holds one 32-bit word per consuming conversion.
// Does not return when a literal run or field is longer than PRINT_BUF_SIZE.
void lp_Print(const char* fmt, va_list ap);

void console_printf(const char* fmt, ...);
}

#endif
