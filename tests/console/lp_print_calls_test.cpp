// The calls the print engine makes to console_write, with console_write
// replaced by a recorder: which buffer, how many bytes, which context. The
// UART cannot tell an empty run handed on from one skipped, nor the end
// marker from nothing at all; the calls can.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot/texts.h"
#include "console/console.h"
#include "uart_fake.h"

namespace {

const char* format_now = nullptr;  // the format of the call being recorded
std::vector<std::string> calls;

// Where a buffer lies: in the format (and at which offset), one of the
// stored texts, or elsewhere, which can only be the field buffer.
std::string describe(void* context, const char* buf, int32_t count) {
    std::string where;
    const std::size_t format_length = format_now ? std::strlen(format_now) : 0;
    if (buf == text_empty) {
        where = "text_empty";
    } else if (buf == text_lp_print_fatal) {
        where = "text_lp_print_fatal";
    } else if (format_now && buf >= format_now && buf <= format_now + format_length) {
        where = "format+" + std::to_string(buf - format_now);
    } else {
        where = "field '" + std::string(buf, count > 0 ? std::size_t(count) : 0) + "'";
    }
    std::string call = where + " " + std::to_string(count);
    if (context != nullptr) call += " context!=0";
    return call;
}

}  // namespace

extern "C" void console_write(void* context, const char* buf, int32_t count) {
    calls.push_back(describe(context, buf, count));
}

namespace {

struct calls_case {
    std::string format;
    std::function<void(const char*)> print;
    std::vector<std::string> calls;
};

template <typename... Args>
calls_case printing(std::string format, std::vector<std::string> expected, Args... args) {
    return {format, [args...](const char* f) { console_printf(f, args...); }, std::move(expected)};
}

TEST(LpPrintCalls, EveryRunFieldAndTheEndMarkerIsOneCall) {
    using namespace std::string_literals;
    const calls_case cases[] = {
        // Nothing reaches the UART, but the empty run and the marker are handed on.
        printing("", {"format+0 0", "text_empty 1"}),
        printing("ab%", {"format+0 2", "format+3 0", "text_empty 1"}),
        printing("ab%l", {"format+0 2", "format+4 0", "text_empty 1"}),
        printing("%d%%x", {"format+0 0", "field '5' 1", "format+2 0", "format+3 1", "format+4 1", "text_empty 1"}, 5),
        printing("%s|", {"format+0 0", "field '' 0", "format+2 1", "text_empty 1"}, ""),
        printing("%c", {"format+0 0", "field '\0' 1"s, "format+2 0", "text_empty 1"}, 0),
        printing("x%3s", {"format+0 1", "field ' hi' 3", "format+4 0", "text_empty 1"}, "hi"),
        // The fatal message alone, with its length and no marker after it.
        printing("ok %257d", {"format+0 3", "text_lp_print_fatal 24"}, 1),
    };
    for (const calls_case& c : cases) {
        SCOPED_TRACE("format '" + c.format + "'");
        calls.clear();
        format_now = c.format.c_str();
        try {
            c.print(format_now);
        } catch (const uart_fake::halted&) {
        }
        format_now = nullptr;
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
