// decode_payload as the main sequence runs it: the header read first, then
// the decoder on the working variables, with the kernel image and prob_table
// at the places the board layer names.
#include <gtest/gtest.h>

#include <vector>

#include "boot/memory_map.h"
#include "decompress/decompress.h"
#include "decompress/lzma_decoder.h"
#include "tests/harness/corpus.h"
#include "tests/decompress/host/decompress_board.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/stream_writer.h"

namespace {

// kernel may be shorter than the size in the header; the bytes after it must then stay untouched.
struct payload_case {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> kernel;  // what must be written
    decode_result result;
};

std::vector<payload_case> cases() {
    std::vector<payload_case> v;
    std::vector<uint8_t> code = corpus::mips_code(200000);
    lzma_payload::stream_options image{1, 2, 2, 8u << 20, false};
    v.push_back({"image build settings", lzma_payload::make_payload(code, image), code, decode_success});

    std::vector<uint8_t> text = corpus::text(5000, 1);
    lzma_payload::stream_options marker{0, 0, 0, 1u << 16, true};
    std::vector<uint8_t> with_marker = lzma_payload::make_payload(text, marker);
    // The header claims more than the stream holds: the end marker ends it.
    std::vector<uint8_t> bigger = lzma_payload::header(with_marker[0], 1u << 16, text.size() + 300);
    // The stream moves behind a new header that claims 5300 bytes for 5000 of text; the properties
    // byte is kept, so lc, lp and pb still fit the stream.
    bigger.insert(bigger.end(), with_marker.begin() + PAYLOAD_HEADER_SIZE, with_marker.end());
    v.push_back({"end marker before kernel_size", bigger, text, decode_success});

    stream_writer w(8, 4, 4);
    for (int i = 0; i < 50; i++) w.literal(static_cast<uint8_t>(i * 5));
    // After 50 literals a distance of 51 reaches one byte before the image, so decoding fails
    // there and only the literals remain.
    w.match(51, 2);
    std::vector<uint8_t> bad = lzma_payload::header(lzma_payload::properties_byte(8, 4, 4), 0, 100);
    std::vector<uint8_t> s = w.finish();
    bad.insert(bad.end(), s.begin(), s.end());
    v.push_back({"distance past now_pos, lc 8 lp 4 pb 4", bad, w.expected(), decode_data_error});
    return v;
}

TEST(DecodePayload, OnTheWorkingVariables) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> payload = c.payload;
        workvars = working_variables{};
        uint8_t load_marker = 0;
        // Only this address matters: the output goes to host_kernel_image, and the pointer is
        // compared at the end to show it was left alone.
        workvars.kernel_load_addr = &load_marker;
        workvars.payload_ptr = payload.data();
        workvars.payload_left = static_cast<uint32_t>(payload.size());
        ASSERT_EQ(read_payload_header(), header_accepted);
        // Taken after the header is read, because that call itself moves payload_ptr and
        // payload_left past the header.
        const working_variables before = workvars;

        // The buffers are sized from the header just read, with 64 bytes and 16 words of guard
        // behind them to reveal writes past the end.
        std::vector<uint8_t> image(before.kernel_size + 64, 0xA5);
        std::vector<uint32_t> table(lzma::prob_table_count(before.lc, before.lp) + 16, 0);
        host_kernel_image = image.data();
        host_prob_table = table.data();

        EXPECT_EQ(decode_payload(), c.result);
        EXPECT_TRUE(std::equal(c.kernel.begin(), c.kernel.end(), image.begin()));
        // Starts at the end of the expected output, not at kernel_size, so the end marker case
        // checks the 300 unwritten bytes as well as the guard.
        for (std::size_t i = c.kernel.size(); i < image.size(); i++) ASSERT_EQ(image[i], 0xA5) << i;
        // LZMA probabilities start at 1024 and move by a 32nd of the distance to 0 or 2048,
        // rounded down. At 31 and at 2017 that step is 31 >> 5, which is 0, so a filled entry
        // stays in this range and the zero stored beforehand lies outside it.
        for (std::size_t i = 0; i < table.size() - 16; i++)
            ASSERT_TRUE(table[i] >= 31 && table[i] <= 2017) << "entry " << i << " not filled";
        for (std::size_t i = table.size() - 16; i < table.size(); i++) ASSERT_EQ(table[i], 0u) << i;

        // The table's address is recorded; nothing else changes.
        EXPECT_EQ(workvars.prob_table_addr, table.data());
        EXPECT_EQ(workvars.payload_ptr, before.payload_ptr);
        EXPECT_EQ(workvars.payload_left, before.payload_left);
        EXPECT_EQ(workvars.kernel_size, before.kernel_size);
        EXPECT_EQ(workvars.kernel_load_addr, &load_marker);
        EXPECT_EQ(workvars.lc, before.lc);
        EXPECT_EQ(workvars.lp, before.lp);
        EXPECT_EQ(workvars.pb, before.pb);
    }
}

}  // namespace
