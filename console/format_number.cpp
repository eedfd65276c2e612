// The number formatter: digits back to front, sign, padding, then one
// in-place reversal, so no second buffer and no digit count in advance.
#include "console/console.h"

extern "C" int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_justify, char pad,
                                 int32_t upper_case) {
    // Digit values 10 and up are offset from the letter base.
    const char letters = upper_case ? 'A' - 10 : 'a' - 10;
    int32_t len = 0;
    for (;;) {
        const uint32_t d = value % base;
        buf[len++] = static_cast<char>(d < 10 ? '0' + d : letters + d);
        if (value < base) break;
        value /= base;
    }
    if (negative) buf[len++] = '-';

    const int32_t field = len < width ? width : len;
    int32_t last;  // the highest position that the reversal covers
    int32_t i;
    if (left_justify) {
        // Blanks stay after the digits, outside the reversed part; the pad
        // character does not apply to a left-justified field.
        for (i = len; i < field; ++i) buf[i] = ' ';
        last = len - 1;
    } else if (negative && pad == '0') {
        // The zeros go between sign and digits: overwrite the sign and put
        // it back at the far end, which the reversal turns into the front.
        for (i = len - 1; i < field - 1; ++i) buf[i] = '0';
        buf[field - 1] = '-';
        last = field - 1;
    } else {
        for (i = len; i < field; ++i) buf[i] = pad;
        last = field - 1;
    }
    for (int32_t k = 0; k < last - k; ++k) {
        const char t = buf[k];
        buf[k] = buf[last - k];
        buf[last - k] = t;
    }
    return field;
}
