// read_payload_header and payload_read_byte on the working variables.
#include <gtest/gtest.h>

#include <vector>

#include "boot/memory_map.h"
#include "decompress/decompress.h"
#include "tests/harness/lzma_payload.h"

namespace {

// Larger than any value a properties byte can give (lc at most 8, lp and pb at most 4), so a store
// by the reader can't pass for the old value.
constexpr uint32_t kUntouched = 77;  // lc/lp/pb before the read

// The working variables are copied here after the read, so a test's checks don't depend on what
// the global holds later.
struct header_run {
    header_verdict verdict;
    working_variables after;
};

// Points the payload bounds at bytes (plus a tail, so that the bounds are not
// simply the buffer's), as the main sequence does, and reads the header.
header_run read_header(const std::vector<uint8_t>& bytes) {
    // Static so that the payload_ptr copied into the result still points at live storage after the
    // return; the next call replaces the contents.
    static std::vector<uint8_t> payload;
    payload = bytes;
    // A 13-byte header gives 20 bytes here, and payload_left must come out as 7.
    payload.resize(bytes.size() + 7, 0xEE);
    // Clears what an earlier test left and makes the pointer members null, which SizeAndDictionary
    // checks afterwards.
    workvars = working_variables{};
    workvars.lc = workvars.lp = workvars.pb = kUntouched;
    workvars.payload_ptr = payload.data();
    workvars.payload_left = static_cast<uint32_t>(payload.size());
    header_run run;
    run.verdict = read_payload_header();
    run.after = workvars;
    // Checked on every call, so a rejected header must be consumed in full as well. EXPECT,
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(run.after.payload_ptr, payload.data() + PAYLOAD_HEADER_SIZE);
    EXPECT_EQ(run.after.payload_left, payload.size() - PAYLOAD_HEADER_SIZE);
    return run;
}

// For a row with accepted false, lc, lp and pb are not compared.
struct properties_case {
    uint8_t p;
    bool accepted;
    uint32_t lc, lp, pb;
};

TEST(PayloadHeader, PropertiesByte) {
    // The byte is (pb * 5 + lp) * 9 + lc. 0x5D is 93: 93 / 45 = 2 is pb, the remaining 3 gives lp
    // 0 and lc 3. 224 is the last one accepted, and 225 would need pb 5.
    const properties_case cases[] = {
        {0x5D, true, 3, 0, 2}, {0, true, 0, 0, 0},    {8, true, 8, 0, 0},     {9, true, 0, 1, 0},
        {44, true, 8, 4, 0},   {45, true, 0, 0, 1},   {224, true, 8, 4, 4},   {0x6D, true, 1, 2, 2},
        {225, false, 0, 0, 0}, {255, false, 0, 0, 0}, {0x80, true, 2, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "properties byte " << int(c.p));
        header_run run = read_header(lzma_payload::header(c.p, 0x00800000, 1000));
        // Before the branch on purpose: the size is stored for rejected bytes too.
        EXPECT_EQ(run.after.kernel_size, 1000u);
        if (c.accepted) {
            EXPECT_EQ(run.verdict, header_accepted);
            EXPECT_EQ(run.after.lc, c.lc);
            EXPECT_EQ(run.after.lp, c.lp);
            EXPECT_EQ(run.after.pb, c.pb);
        } else {
            EXPECT_EQ(run.verdict, header_properties_error);
            EXPECT_EQ(run.after.lc, kUntouched);
            EXPECT_EQ(run.after.lp, kUntouched);
            EXPECT_EQ(run.after.pb, kUntouched);
        }
    }
}

TEST(PayloadHeader, EveryPropertiesByteSplitsLikeDivision) {
    // A 32-bit counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
    for (uint32_t p = 0; p < 256; p++) {
        SCOPED_TRACE(testing::Message() << "properties byte " << p);
        header_run run = read_header(lzma_payload::header(static_cast<uint8_t>(p), 0, 1));
        ASSERT_EQ(run.verdict, p < 225 ? header_accepted : header_properties_error);
        if (p < 225) {
            EXPECT_EQ(run.after.pb, p / 45);
            EXPECT_EQ(run.after.lp, p % 45 / 9);
            EXPECT_EQ(run.after.lc, p % 9);
        }
    }
}

TEST(PayloadHeader, SizeAndDictionary) {
    struct size_case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t kernel_size;
    };
    // Byte 0 is the properties, 1 to 4 the dictionary size, 5 to 12 the size, low byte first. E5
    // 28 F3 00 reads as 0x00F328E5 = 15935717; the upper four size bytes don't change the result.
    const size_case cases[] = {
        {"this image's header", {0x6D, 0x00, 0x00, 0x80, 0x00, 0xE5, 0x28, 0xF3, 0x00, 0, 0, 0, 0}, 15935717},
        {"non-zero high half", {0x6D, 0x00, 0x00, 0x80, 0x00, 0xE5, 0x28, 0xF3, 0x00, 1, 0, 0, 0}, 15935717},
        {"all-ones size", {0x6D, 0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {"dictionary 0", {0x6D, 0, 0, 0, 0, 0xE5, 0x28, 0xF3, 0x00, 0, 0, 0, 0}, 15935717},
        {"dictionary all ones", {0x6D, 0xFF, 0xFF, 0xFF, 0xFF, 0xE5, 0x28, 0xF3, 0x00, 0, 0, 0, 0}, 15935717},
        {"each size byte in its place", {0x6D, 0, 0, 0x80, 0, 0x04, 0x03, 0x02, 0x81, 0, 0, 0, 0}, 0x81020304},
        {"rejected byte still stores the size", {0xE1, 0, 0, 0x80, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        header_run run = read_header(c.bytes);
        EXPECT_EQ(run.after.kernel_size, c.kernel_size);
        EXPECT_EQ(run.verdict, c.bytes[0] < 225 ? header_accepted : header_properties_error);
        // 0x6D is 109 = 2 * 45 + 2 * 9 + 1.
        if (c.bytes[0] == 0x6D) {
            EXPECT_EQ(run.after.lc, 1u);
            EXPECT_EQ(run.after.lp, 2u);
            EXPECT_EQ(run.after.pb, 2u);
        }
        // Words the reader has no business with.
        EXPECT_EQ(run.after.prob_table_addr, nullptr);
        EXPECT_EQ(run.after.kernel_load_addr, nullptr);
    }
}

TEST(PayloadReadByte, UnsignedAndBoundsMoveTogether) {
    const std::vector<uint8_t> bytes = {0xFF, 0x80, 0x00, 0x7F};
    workvars = working_variables{};
    workvars.payload_ptr = bytes.data();
    workvars.payload_left = 100;  // the bounds need not end at the buffer
    const uint8_t* end = workvars.payload_ptr + workvars.payload_left;
    // Bytes from 0x80 up must not be sign-extended: 0xFF is 255, not 0xFFFFFFFF.
    const uint32_t expected[] = {255, 128, 0, 127};
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(payload_read_byte(), expected[i]);
        EXPECT_EQ(workvars.payload_ptr, bytes.data() + i + 1);
        // Pointer up by one, count down by one: after the first read 99 are left, and the sum
        // stays at the same end.
        EXPECT_EQ(workvars.payload_ptr + workvars.payload_left, end);
    }
}

}  // namespace
