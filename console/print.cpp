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

// The literal run up to the next '%' or the end goes out as it stands, also
// when it is empty; returns where it stopped.
[[gnu::always_inline]] inline const char* write_run(const char* fmt) {
    const char* run = fmt;
    while (*fmt != '%' && *fmt != '\0') ++fmt;
    if (fmt - run > PRINT_BUF_SIZE) fatal();
    console_write(0, run, fmt - run);
    return fmt;
}

// Steps over the flag character when fmt is on it; 1 when it was.
[[gnu::always_inline]] inline int32_t take_flag(const char*& fmt, char flag) {
    if (*fmt != flag) return 0;
    ++fmt;
    return 1;
}

// The width, then a precision that is read and ignored.
[[gnu::always_inline]] inline int32_t take_width(const char*& fmt) {
    // Wraps modulo 2^32 unchecked; read as signed afterwards.
    uint32_t digits = 0;
    while (is_digit(*fmt)) digits = digits * 10 + static_cast<uint32_t>(*fmt++ - '0');
    if (*fmt == '.') {
        ++fmt;
        while (is_digit(*fmt)) ++fmt;
    }
    return static_cast<int32_t>(digits);
}

// The capitals D, O and U are their lower-case conversions; X only differs
// from x in its letters.
[[gnu::always_inline]] inline char conversion_letter(char letter, int32_t& upper_case) {
    upper_case = 0;
    if (letter == 'X') {
        upper_case = 1;
        letter = 'x';
    } else if (letter == 'D' || letter == 'O' || letter == 'U') {
        letter = static_cast<char>(letter + ('a' - 'A'));
    }
    return letter;
}

// The base of a number conversion, 0 for any other letter.
[[gnu::always_inline]] inline uint32_t number_base(char letter) {
    uint32_t base = 0;
    if (letter == 'b') base = 2;
    if (letter == 'o') base = 8;
    if (letter == 'd' || letter == 'u') base = 10;
    if (letter == 'x') base = 16;
    return base;
}

// Fills buf with the value's field and returns its length; a signed value
// (conversion d) is read as two's complement.
[[gnu::always_inline]] inline int32_t number_field(char* buf, uint32_t value, char conv,
                                                   uint32_t base, int32_t width,
                                                   int32_t left_justify, char pad,
                                                   int32_t upper_case) {
    int32_t negative = 0;
    if (conv == 'd' && static_cast<int32_t>(value) < 0) {
        negative = 1;
        value = 0u - value;
    }
    // At most 33 bytes of digits and sign: only the width can overflow.
    if (width > PRINT_BUF_SIZE) fatal();
    return format_number(buf, value, base, negative, width, left_justify, pad, upper_case);
}

// Fills buf with text[0..n) in a field of the width and returns the field's
// length. Text fills with blanks whatever the pad character, and a width
// below the text's length (negative ones included) gives the text alone.
[[gnu::always_inline]] inline int32_t text_field(char* buf, const char* text, int32_t n,
                                                 int32_t width, int32_t left_justify) {
    const int32_t length = n < width ? width : n;
    if (length > PRINT_BUF_SIZE) fatal();
    const int32_t start = left_justify ? 0 : length - n;
    for (int32_t i = 0; i < length; ++i) buf[i] = ' ';
    for (int32_t i = 0; i < n; ++i) buf[start + i] = text[i];
    return length;
}

}  // namespace

extern "C" void lp_Print(const char* fmt, va_list ap) {
    char buf[PRINT_BUF_SIZE];
    for (;;) {
        fmt = write_run(fmt);
        if (*fmt == '\0') {
            console_write(0, text_empty, 1);
            return;
        }

        // The items of a conversion, each optional, in this order only.
        ++fmt;
        if (*fmt == 'l') ++fmt;  // every value is a word: the length changes nothing
        const int32_t left_justify = take_flag(fmt, '-');
        const char pad = take_flag(fmt, '0') ? '0' : ' ';
        const int32_t width = take_width(fmt);
        int32_t upper_case;
        const char conv = conversion_letter(*fmt, upper_case);
        const uint32_t base = number_base(conv);

        int32_t length;
        if (base != 0) {
            length = number_field(buf, va_arg(ap, unsigned int), conv, base, width,
                                  left_justify, pad, upper_case);
        } else if (conv == 'c' || conv == 's') {
            // A character is a one-byte text that may hold NUL.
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
            length = text_field(buf, text, n, width, left_justify);
        } else if (conv == '\0') {
            // The format ends inside a conversion: finish at this NUL.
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
