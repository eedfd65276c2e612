// The print engine and its variadic entry.
#include "boot/memory_map.h"
#include "boot/texts.h"
#include "console/console.h"
#include "console_board.h"

namespace {

// The message goes out without a line end, its terminator left out.
[[noreturn]] void fatal() {
    console_write(0, text_lp_print_fatal, sizeof text_lp_print_fatal - 1);
    console_halt();
}

inline bool is_digit(char c) {
    return static_cast<unsigned>(c - '0') < 10u;
}

}  // namespace

extern "C" void lp_Print(const char* fmt, va_list ap) {
    char buf[PRINT_BUF_SIZE];
    for (;;) {
        // Literal run, handed on from the format string itself, also when empty.
        const char* run = fmt;
        while (*fmt != '%' && *fmt != '\0') ++fmt;
        if (fmt - run > PRINT_BUF_SIZE) fatal();
        console_write(0, run, fmt - run);
        if (*fmt == '\0') {
            console_write(0, text_empty, 1);
            return;
        }

        // The items of a specification, each optional, in this order only.
        ++fmt;
        if (*fmt == 'l') ++fmt;
        int32_t left_justify = 0;
        if (*fmt == '-') {
            left_justify = 1;
            ++fmt;
        }
        char pad = ' ';
        if (*fmt == '0') {
            pad = '0';
            ++fmt;
        }
        // Wraps modulo 2^32 unchecked; read as signed afterwards.
        uint32_t digits = 0;
        while (is_digit(*fmt)) digits = digits * 10 + static_cast<uint32_t>(*fmt++ - '0');
        const int32_t width = static_cast<int32_t>(digits);
        if (*fmt == '.') {
            ++fmt;
            while (is_digit(*fmt)) ++fmt;
        }

        // The capitals D, O and U are their lower-case conversions; X only
        // differs from x in its letters.
        char conv = *fmt;
        int32_t upper_case = 0;
        if (conv == 'X') {
            upper_case = 1;
            conv = 'x';
        } else if (conv == 'D' || conv == 'O' || conv == 'U') {
            conv = static_cast<char>(conv + ('a' - 'A'));
        }
        uint32_t base = 0;
        if (conv == 'b') base = 2;
        if (conv == 'o') base = 8;
        if (conv == 'd' || conv == 'u') base = 10;
        if (conv == 'x') base = 16;

        int32_t length;
        if (base != 0) {
            uint32_t value = va_arg(ap, unsigned int);
            int32_t negative = 0;
            if (conv == 'd' && static_cast<int32_t>(value) < 0) {
                negative = 1;
                value = 0u - value;
            }
            // At most 33 bytes of digits and sign: only the width can overflow.
            if (width > PRINT_BUF_SIZE) fatal();
            length = format_number(buf, value, base, negative, width, left_justify, pad,
                                   upper_case);
        } else if (conv == 'c' || conv == 's') {
            // A character is a one-byte string that may hold NUL; both fill
            // with blanks whatever the pad character, and a width below the
            // text's length (negative ones included) gives the text alone.
            char ch;
            const char* text;
            int32_t n;
            if (conv == 'c') {
                ch = static_cast<char>(va_arg(ap, int));
                text = &ch;
                n = 1;
            } else {
                text = va_arg(ap, const char*);
                n = 0;
                while (text[n] != '\0') ++n;
            }
            length = n < width ? width : n;
            if (length > PRINT_BUF_SIZE) fatal();
            const int32_t start = left_justify ? 0 : length - n;
            for (int32_t i = 0; i < length; ++i) buf[i] = ' ';
            for (int32_t i = 0; i < n; ++i) buf[start + i] = text[i];
        } else if (conv == '\0') {
            // The format ends inside a specification: finish at this NUL.
            continue;
        } else {
            // Any other byte, '%' included, stands for itself.
            console_write(0, fmt++, 1);
            continue;
        }
        console_write(0, buf, length);
        ++fmt;
    }
}

extern "C" void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    lp_Print(fmt, ap);
    va_end(ap);
}
