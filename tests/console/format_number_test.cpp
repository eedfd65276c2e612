// format_number: every field byte for byte, its length, and that nothing
// past the field is touched.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace {

struct field_case {
    uint32_t value;
    uint32_t base;
    int32_t negative;
    int32_t width;
    int32_t left_justify;
    char pad;
    int32_t upper_case;
    std::string field;
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

const field_case field_cases[] = {
    // Sign, pad and justification in every combination that differs.
    {42, 10, 1, 5, 0, '0', 0, "-0042"},
    {42, 10, 1, 5, 0, ' ', 0, "  -42"},
    {42, 10, 1, 5, 1, '0', 0, "-42  "},
    {42, 10, 1, 5, 1, ' ', 0, "-42  "},
    {42, 10, 0, 5, 0, '0', 0, "00042"},
    {42, 10, 0, 5, 0, ' ', 0, "   42"},
    {42, 10, 0, 5, 1, '0', 0, "42   "},
    {123, 10, 1, 6, 0, 'x', 0, "xx-123"},
    // Widths that do not lengthen the field.
    {42, 10, 1, 0, 0, '0', 0, "-42"},
    {42, 10, 1, 2, 0, '0', 0, "-42"},
    {42, 10, 1, 3, 0, '0', 0, "-42"},
    {42, 10, 1, -5, 0, '0', 0, "-42"},
    {42, 10, 0, INT32_MIN, 1, ' ', 0, "42"},
    // Zero padding of a negative number just at and just past its length.
    {42, 10, 1, 4, 0, '0', 0, "-042"},
    {7, 10, 1, 2, 0, '0', 0, "-7"},
    {7, 10, 1, 3, 0, '0', 0, "-07"},
    // Zero and the sign alone.
    {0, 10, 0, 0, 0, ' ', 0, "0"},
    {0, 10, 1, 0, 0, ' ', 0, "-0"},
    {0, 16, 0, 8, 0, '0', 0, "00000000"},
    // Letters.
    {0xAB, 16, 0, 0, 0, ' ', 0, "ab"},
    {0xAB, 16, 0, 0, 0, ' ', 1, "AB"},
    {0xAB, 16, 0, 6, 0, '0', 1, "0000AB"},
    {255, 16, 1, 5, 0, '0', 1, "-00FF"},
    {0xFEDCBA98, 16, 0, 0, 0, ' ', 0, "fedcba98"},
    // Every digit of a 32-bit value; the longest fields without a width.
    {0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, repeat('1', 32)},
    {0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "3" + repeat('7', 10)},
    {0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {0x80000000, 2, 1, 0, 0, ' ', 0, "-1" + repeat('0', 31)},
    {5, 2, 0, 8, 0, '0', 0, "00000101"},
    {8, 8, 0, 0, 0, ' ', 0, "10"},
    {1234567890, 10, 0, 0, 0, ' ', 0, "1234567890"},
    // The widest field the print engine lets through.
    {1, 10, 0, 256, 0, ' ', 0, repeat(' ', 255) + "1"},
    {1, 10, 1, 256, 0, '0', 0, "-" + repeat('0', 254) + "1"},
    {1, 10, 1, 256, 1, '0', 0, "-1" + repeat(' ', 254)},
    // Any nonzero flag counts as set.
    {42, 10, 5, 5, 0, '0', 0, "-0042"},
    {42, 10, 0, 5, 7, '0', 0, "42   "},
    {42, 10, -1, 5, INT32_MIN, ' ', 0, "-42  "},
    {0xAB, 16, 0, 0, 0, ' ', 0x100, "AB"},
};

TEST(FormatNumber, WritesExactlyTheField) {
    constexpr unsigned char untouched = 0xA5;
    for (const field_case& c : field_cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " base " << c.base << " negative "
                                        << c.negative << " width " << c.width << " left "
                                        << c.left_justify << " pad '" << c.pad << "' upper "
                                        << c.upper_case << ", expected '" << c.field << "'");
        std::string buf(300, static_cast<char>(untouched));
        const int32_t w = format_number(&buf[0], c.value, c.base, c.negative, c.width,
                                        c.left_justify, c.pad, c.upper_case);
        ASSERT_EQ(w, static_cast<int32_t>(c.field.size()));
        EXPECT_EQ(buf.substr(0, c.field.size()), c.field);
        EXPECT_EQ(buf.substr(c.field.size()),
                  std::string(buf.size() - c.field.size(), static_cast<char>(untouched)))
            << "bytes after the field were written";
    }
}

}  // namespace
