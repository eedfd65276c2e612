// The print engine through console_printf, as the console bytes it sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boot/texts.h"
#include "console/console.h"
#include "uart_fake.h"

namespace {

// Spelled out here instead of taken from text_lp_print_fatal, so that a change to the stored text
// makes the dies cases fail.
const std::string fatal_message = "fatal error in lp_Print!";

struct print_case {
    std::string format;
    std::function<void()> call;
    std::string expected;  // bytes on the console
    bool halts;            // expected ends in the fatal message
};

// A case that prints expected and returns.
template <typename... Args>
print_case out(std::string expected, std::string format, Args... args) {
    // The case runs only after out has returned, so format and arguments are captured by value,
    // and c_str() points into the closure's own copy. A const char* argument is copied as a
    // pointer only; the text behind it must live until run is done.
    return {format, [format, args...] { console_printf(format.c_str(), args...); },
            std::move(expected), false};
}

// A case that prints before, then the fatal message, and never returns.
template <typename... Args>
print_case dies(std::string before, std::string format, Args... args) {
    return {format, [format, args...] { console_printf(format.c_str(), args...); },
            before + fatal_message, true};
}

// Makes a string readable in failure messages: bytes outside printable ASCII become \xNN, and text
// beyond 60 bytes is replaced by its total size.
std::string shown(const std::string& s) {
    std::string r;
    // The unsigned type keeps a byte such as 0xFF from being sign-extended, which would print as
    // eight hex digits and overrun the room left in hex.
    for (unsigned char c : s.substr(0, 60)) {
        if (c >= 0x20 && c < 0x7F) {
            r += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            r += hex;
        }
    }
    return s.size() > 60 ? r + "... (" + std::to_string(s.size()) + " bytes)" : r;
}

// Runs each case on a freshly reset fake, so neither log nor script carries over. A halt is caught
// and compared with c.halts; a runaway exception is not caught and fails the whole test. The
// checks are EXPECTs, so a failing case does not keep the later ones from running.
void run(const std::vector<print_case>& cases) {
    for (const print_case& c : cases) {
        SCOPED_TRACE("format '" + shown(c.format) + "'");
        uart_fake::reset();
        bool halted = false;
        try {
            c.call();
        } catch (const uart_fake::halted&) {
            halted = true;
        }
        EXPECT_EQ(halted, c.halts) << (c.halts ? "returned instead of halting" : "halted");
        EXPECT_EQ(uart_fake::sent(), c.expected)
            << "sent '" << shown(uart_fake::sent()) << "', expected '" << shown(c.expected) << "'";
    }
}

std::string repeat(char c, size_t n) { return std::string(n, c); }
// Built with an explicit length, because a string made from the literal "\0" would end at the NUL
// and be empty.
std::string nul() { return std::string(1, '\0'); }

// The sign counts toward the width and zeros go after it, so %05d of -42 gives -0042. Left
// alignment overrides zero padding, and a precision is read but changes nothing: %5.3d of 9 is
// four spaces and the 9.
TEST(LpPrint, Numbers) {
    run({
        out("-42", "%d", -42),
        out("  -42", "%5d", -42),
        out("-42  ", "%-5d", -42),
        out("-0042", "%05d", -42),
        out("-42  ", "%-05d", -42),
        out("00042", "%05d", 42),
        out("4294967295", "%u", -1),
        out("-2147483648", "%d", INT32_MIN),
        out("2147483647", "%d", INT32_MAX),
        out("0", "%x", 0),
        out("10", "%o", 8),
        out("10", "%O", 8),
        out("101", "%b", 5),
        out(repeat('1', 32), "%b", 0xFFFFFFFFu),
        out("abc", "%x", 0xabc),
        out("ABC", "%X", 0xabc),
        out("00abc", "%05x", 0xabc),
        out("00000abc", "%08x", 0xabc),
        out("abc     ", "%-8x", 0xabc),
        out("123", "%2d", 123),
        out("-5", "%D", -5),
        out("4294967291", "%U", -5),
        out("ffffffff", "%x", -1),
        out("7", "%ld", 7),
        out("ff", "%lx", 255),
        out("    9", "%5.3d", 9),
        out("Starting kernel at 80060000...\n\r\n\r", text_starting_kernel, 0x80060000u),
    });
}

// Only the argument's low byte counts, so 0x141 prints A, and the zero flag still pads with
// spaces. A NUL without padding has the same form as the end marker, one zero byte, and sends
// nothing; padded to width 3, the zero byte does go out.
TEST(LpPrint, Characters) {
    run({
        out("A", "%c", 0x41),
        out("  A", "%3c", 0x41),
        out("A  ", "%-3c", 0x41),
        out("  A", "%03c", 0x41),
        out("A", "%0c", 0x41),
        out("A", "%1c", 0x41),
        out("A", "%c", 0x141),
        out("\xFF", "%c", -1),
        out("", "%c", 0),
        out("  " + nul(), "%3c", 0),
        out(nul() + "  ", "%-3c", 0),
        out("\n\r", "%c", '\n'),
    });
}

// Neither a precision nor a small width shortens a string, and the zero flag pads with spaces. The
// argument's text is not read as a format, so its %d stays as it is, but its LF still gets a CR.
TEST(LpPrint, Strings) {
    run({
        out("hi", "%s", "hi"),
        out("    hi", "%6s", "hi"),
        out("hi    ", "%-6s", "hi"),
        out("    hi", "%06s", "hi"),
        out("hello", "%2s", "hello"),
        out("hello", "%.3s", "hello"),
        out("", "%s", ""),
        out("   ", "%3s", ""),
        out("a\n\rb", "%s", "a\nb"),
        out("x%dy", "%s", "x%dy"),
    });
}

// An unknown conversion character is printed without its flags or width and takes no argument, so
// in %q%d the 5 goes to the %d.
TEST(LpPrint, OtherConversionCharactersStandForThemselves) {
    run({
        out("100", "100%"),
        out("q%z", "%q%%%z"),
        out("%", "%5%"),
        out("%", "%-05%"),
        out("%d", "%%d"),
        out("q5", "%q%d", 5),
        out("B", "%B", 1),
        out("a\n\rb", "a\nb"),
        out("p", std::string("p%\0q", 4)),  // the NUL ends the format inside a specification
    });
}

// The order is l, minus, zero, width, precision, conversion. The first character out of place is
// taken as the conversion and the rest is literal: in %lld the second l prints itself and the d
// follows as text.
TEST(LpPrint, ItemsCountOnlyInTheirOrder) {
    run({
        out("ld", "%lld", 1),
        out("l", "%ll"),
        out("-5d", "%0-5d", 9),
        out("l5d", "%-l5d"),
        out("1    ", "%l-5d", 1),
        out(".3d", "%.5.3d"),
        out("0042", "%l04d", 42),
        out("42   ", "%l-05d", 42),
        out("A", "%-0.9c", 'A'),
    });
}

// A specification cut off by the end of the format prints nothing, while the literal text before
// it is still sent.
TEST(LpPrint, FormatEnds) {
    run({
        out("ab", "ab%"),
        out("ab", "ab%l"),
        out("ab", "ab%-05.3"),
        out("", ""),
    });
    // Nothing at all reaches the UART, not even a status load.
    uart_fake::reset();
    console_printf(text_empty);
    // sent() shows stores only, so the whole log is checked to rule out loads as well.
    EXPECT_TRUE(uart_fake::accesses().empty());
}

// %% takes no argument, so the string b and the 1 after it still reach their own conversions.
TEST(LpPrint, ArgumentsAreTakenInOrder) {
    run({
        out("1 two 3 44", "%d %s %c %x", 1, "two", 0x33, 0x44),
        out("1 2 3 4 5 6 7", "%d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7),
        out("a%b1", "%s%%%s%d", "a", "b", 1),
    });
}

// Widths wrap modulo 2^32 and are then taken as signed: 4294967299 becomes 3 and pads to three
// columns, while 4294967295 becomes -1 and pads nothing. A value that wraps to a large positive
// width meets the field limit and halts.
TEST(LpPrint, WidthArithmeticWraps) {
    run({
        out("  1", "%4294967299d", 1),            // 2^32 + 3
        out("7", "%4294967296d", 7),              // 2^32
        out("7", "%2147483648d", 7),              // 2^31, negative
        out("7", "%4294967295d", 7),              // 2^32 - 1, that is -1
        out("hi", "%2147483648s", "hi"),
        out("hi", "%-4294967295s", "hi"),
        out("A", "%4294967295c", 'A'),
        out("A", "%-2147483648c", 'A'),
        dies("", "%10000000000d", 7),             // wraps to 1410065408
        dies("", "%10000000000s", "x"),
    });
}

// The limit of 256 bytes holds for each literal run, not for the call: a conversion ends the run,
// so 256 bytes on both sides of a %% pass. A run of 257 sends none of its bytes, but output from
// before it stays, as ab1 shows.
TEST(LpPrint, LiteralRunLimit) {
    const std::string run256 = repeat('a', 256), run257 = repeat('a', 257);
    run({
        out(run256, run256),
        dies("", run257),
        dies("ab1", "ab%d" + run257, 1),
        out(run256 + "1", run256 + "%d", 1),
        out(run256 + "%" + repeat('b', 256), run256 + "%%" + repeat('b', 256)),
        // LFs count once toward the limit although each goes out with a CR.
        out([] { std::string s; for (int i = 0; i < 128; ++i) s += "x\n\r"; return s; }(),
            [] { std::string s; for (int i = 0; i < 128; ++i) s += "x\n"; return s; }()),
        dies("", run257 + "%d", 1),
        dies("", repeat('x', 100000)),
    });
}

// A field may take 256 bytes, counting whichever is longer, the width or the text: %2s with 300
// characters halts although the width is small. Nothing of the failing field or of the format
// after it is sent.
TEST(LpPrint, FieldLimit) {
    // These need names because the cases keep only the c_str() pointers, which must stay valid
    // until run returns.
    const std::string s256 = repeat('s', 256), s257 = repeat('s', 257), s300 = repeat('s', 300);
    run({
        out(repeat(' ', 255) + "1", "%256d", 1),
        out("-" + repeat('0', 254) + "1", "%0256d", -1),
        out(repeat(' ', 255) + "x", "%256s", "x"),
        out(repeat(' ', 255) + "A", "%256c", 'A'),
        out("A" + repeat(' ', 255), "%-256c", 'A'),
        dies("", "%257d", 1),
        dies("", "%-257d", 1),
        dies("", "%257s", "x"),
        dies("", "%257c", 'A'),
        dies("", "%-257c", 'A'),
        out(s256, "%s", s256.c_str()),
        dies("", "%s", s257.c_str()),
        dies("", "%2s", s300.c_str()),
        dies("ok ", "ok %257x tail", 1),
        dies("1 2 ", "%d %d %300d %d", 1, 2, 3, 4),
    });
}

}  // namespace
