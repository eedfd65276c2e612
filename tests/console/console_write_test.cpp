// console_putc and console_write against the recording UART.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "uart_fake.h"

namespace {

using words = std::vector<uint32_t>;

// The count is kept apart from the bytes because it alone sets how much is sent: "ab\0cd" with
// count 3 stores 0x61, 0x62, 0x00.
struct write_case {
    const char* name;
    std::string bytes;
    int32_t count;
    words stored;
};

// Strings with an embedded NUL need the explicit length, or std::string would stop at the NUL. A
// sole NUL with count 1 stores nothing, while two with count 2 are both stored.
const write_case write_cases[] = {
    {"one NUL is the end-of-output marker", std::string("\0", 1), 1, {}},
    {"a NUL then more bytes, count 1", std::string("\0A", 2), 1, {}},
    {"one ordinary byte", "A", 1, {0x41}},
    {"two NULs are sent", std::string("\0\0", 2), 2, {0x00, 0x00}},
    {"CR after LF only", std::string("a\nb\r\0c", 6), 6, {0x61, 0x0A, 0x0D, 0x62, 0x0D, 0x00, 0x63}},
    {"CR LF LF", "\r\n\n", 3, {0x0D, 0x0A, 0x0D, 0x0A, 0x0D}},
    {"lone LF", "\n", 1, {0x0A, 0x0D}},
    {"the count, not a NUL, ends the buffer", std::string("ab\0cd", 5), 3, {0x61, 0x62, 0x00}},
    {"bytes above 0x7F are sign-extended", "\x80\xFF\x7F", 3, {0xFFFFFF80, 0xFFFFFFFF, 0x0000007F}},
};

TEST(ConsoleWrite, SendsTheBytesWithCrAfterLf) {
    for (const write_case& c : write_cases) {
        // Both contexts expect the same words, so the output may not depend on that argument.
        for (uintptr_t context : {uintptr_t(0), uintptr_t(7)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", context " << context);
            uart_fake::reset();
            console_write(reinterpret_cast<void*>(context), c.bytes.data(), c.count);
            EXPECT_EQ(uart_fake::stored_words(), c.stored);
        }
    }
}

TEST(ConsoleWrite, NonPositiveCountsNeitherSendNorReadTheBuffer) {
    // A null buffer: reading it would crash the test.
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        uart_fake::reset();
        console_write(nullptr, nullptr, count);
        // Not even a status load is allowed here.
        EXPECT_TRUE(uart_fake::accesses().empty());
    }
}

std::string trace(const std::vector<uart_fake::access>& log) {
    std::string s;
    for (const auto& a : log) s += a.store ? 'S' : 'L';
    return s;
}

TEST(ConsolePutc, WaitsForAnEmptyHoldingRegisterBeforeAndAfterTheStore) {
    // Busy values carry every other status bit, so only THRE may count.
    uart_fake::reset();
    // THRE is 0x20: the fourth value ends the wait before the store, and 0xFF, the third after it,
    // ends the second wait.
    uart_fake::script_status({0xDF, 0x00, 0xDF, 0x20, 0x41, 0x9F, 0xFF});
    console_putc('A');
    const auto& log = uart_fake::accesses();
    ASSERT_EQ(trace(log), "LLLLSLLL");
    // Four loads come first, so the store is entry 4; the ASSERT above guards the index.
    EXPECT_EQ(log[4].word, 0x41u);
}

TEST(ConsolePutc, AtLeastTwoStatusLoadsBetweenCharacters) {
    uart_fake::reset();
    console_write(nullptr, "ab\n", 3);
    // Four LSL groups, as the LF brings a CR.
    EXPECT_EQ(trace(uart_fake::accesses()), "LSLLSLLSLLSL");
}

}  // namespace
