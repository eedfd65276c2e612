// Round trips against liblzma: streams a real encoder makes, with and
// without an end marker, over inputs of several kinds and over every lc, lp
// and pb that liblzma accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/corpus.h"
#include "tests/decompress/decoder_harness.h"
#include "tests/harness/lzma_payload.h"

namespace {

using lzma_payload::stream_options;

struct input_case {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<input_case> inputs() {
    std::vector<input_case> v;
    v.push_back({"empty", {}});
    v.push_back({"one byte", {0x42}});
    v.push_back({"random", corpus::random_bytes(40000, 7)});
    v.push_back({"long runs", corpus::runs(300000)});
    v.push_back({"text", corpus::text(200000, 3)});
    std::vector<uint8_t> code = corpus::mips_code(1u << 20);
    EXPECT_FALSE(code.empty()) << "no MIPS libraries in /usr/mips-linux-gnu/lib";
    v.push_back({"MIPS machine code", code});
    return v;
}

const stream_options kSettings[] = {
    {3, 0, 2, 1u << 20, false},  // liblzma's usual settings
    {1, 2, 2, 8u << 20, false},  // the image build's settings
    {0, 0, 0, 1u << 16, false},
    {4, 0, 4, 1u << 20, false},
    {0, 4, 4, 1u << 12, false},  // a dictionary smaller than the input
};

std::string describe(const stream_options& o) {
    return "lc " + std::to_string(o.lc) + " lp " + std::to_string(o.lp) + " pb " + std::to_string(o.pb) +
           (o.end_marker ? ", end marker" : ", exact size");
}

TEST(DecoderRoundTrip, InputsAndSettings) {
    for (const auto& in : inputs()) {
        for (stream_options o : kSettings) {
            for (bool marker : {false, true}) {
                o.end_marker = marker;
                SCOPED_TRACE(in.name + ", " + describe(o));
                std::vector<uint8_t> stream;
                ASSERT_TRUE(lzma_payload::compress(in.bytes, o, stream));
                const uint32_t size = static_cast<uint32_t>(in.bytes.size());

                decode_run run = run_decoder(stream, size, o.lc, o.lp, o.pb);
                ASSERT_EQ(run.result, decode_success);
                ASSERT_TRUE(std::equal(in.bytes.begin(), in.bytes.end(), run.out.begin()));
                // Nothing past kernel_size, nothing past the table.
                for (std::size_t i = size; i < run.out.size(); i++) ASSERT_EQ(run.out[i], kOutputFill) << i;
                for (std::size_t i = run.table.size() - kTableGuard; i < run.table.size(); i++)
                    ASSERT_EQ(run.table[i], kTableFill) << i;

                if (marker) {
                    // A larger kernel_size: the end marker ends decoding, and
                    // the rest of the range keeps what it held.
                    decode_run longer = run_decoder(stream, size + 1000, o.lc, o.lp, o.pb);
                    ASSERT_EQ(longer.result, decode_success);
                    ASSERT_TRUE(std::equal(in.bytes.begin(), in.bytes.end(), longer.out.begin()));
                    for (std::size_t i = size; i < longer.out.size(); i++)
                        ASSERT_EQ(longer.out[i], kOutputFill) << i;
                }
            }
        }
    }
}

// Every combination liblzma is willing to encode, on a small mixed input.
TEST(DecoderRoundTrip, EveryAcceptedLcLpPb) {
    std::vector<uint8_t> input = corpus::text(3000, 11);
    std::vector<uint8_t> code = corpus::mips_code(6000);
    input.insert(input.end(), code.begin(), code.end());
    std::vector<uint8_t> noise = corpus::random_bytes(500, 5);
    input.insert(input.end(), noise.begin(), noise.end());
    int accepted = 0;
    for (uint32_t lc = 0; lc <= 8; lc++)
        for (uint32_t lp = 0; lp <= 4; lp++)
            for (uint32_t pb = 0; pb <= 4; pb++) {
                stream_options o{lc, lp, pb, 1u << 16, false};
                std::vector<uint8_t> stream;
                if (!lzma_payload::compress(input, o, stream)) continue;
                accepted++;
                SCOPED_TRACE(describe(o));
                decode_run run = run_decoder(stream, static_cast<uint32_t>(input.size()), lc, lp, pb);
                ASSERT_EQ(run.result, decode_success);
                ASSERT_TRUE(std::equal(input.begin(), input.end(), run.out.begin()));
            }
    // lc + lp up to 4, each pb: liblzma's range for LZMA1.
    EXPECT_GE(accepted, 75);
}

// The kernel image of a host program can start anywhere: the position bits
// that select the probabilities count from the image's first byte, not from
// an address boundary. The output alone would not tell (the contexts would
// only be renamed, consistently); the table does. pb 4 and lp 4 use all four
// position bits.
TEST(DecoderRoundTrip, ImageAtAnyAddress) {
    std::vector<uint8_t> input = corpus::text(4000, 13);
    std::vector<uint8_t> code = corpus::mips_code(8000);
    input.insert(input.end(), code.begin(), code.end());
    const stream_options o{0, 4, 4, 1u << 16, false};
    std::vector<uint8_t> stream;
    ASSERT_TRUE(lzma_payload::compress(input, o, stream));
    const uint32_t size = static_cast<uint32_t>(input.size());

    std::vector<uint8_t> ref_out(size);
    std::vector<uint32_t> ref_table(reference::table_entries(o.lc, o.lp));
    ASSERT_TRUE(reference::decode(stream.data(), static_cast<uint32_t>(stream.size()), ref_out.data(), size,
                                  ref_table.data(), o.lc, o.lp, o.pb)
                    .success);
    for (std::size_t offset = 0; offset < 16; offset++) {
        SCOPED_TRACE(testing::Message() << "image at offset " << offset);
        std::vector<uint8_t> buffer(offset + size + kOutputGuard, kOutputFill);
        std::vector<uint32_t> table(lzma::prob_table_count(o.lc, o.lp));
        ASSERT_EQ(lzma::lzma_decode(stream.data(), static_cast<uint32_t>(stream.size()), buffer.data() + offset,
                                    size, table.data(), o.lc, o.lp, o.pb),
                  decode_success);
        ASSERT_TRUE(std::equal(input.begin(), input.end(), buffer.begin() + offset));
        for (std::size_t i = 0; i < offset; i++) ASSERT_EQ(buffer[i], kOutputFill) << i;
        for (std::size_t i = offset + size; i < buffer.size(); i++) ASSERT_EQ(buffer[i], kOutputFill) << i;
        EXPECT_TRUE(table == ref_table) << "the table differs from the reference decoder's";
    }
}

// What the stream's bytes may be changed without changing the output, and
// what a stream that is cut short does.
TEST(DecoderRoundTrip, StreamBytes) {
    const std::vector<uint8_t> input = corpus::mips_code(100000);
    const stream_options o{1, 2, 2, 8u << 20, false};
    std::vector<uint8_t> stream;
    ASSERT_TRUE(lzma_payload::compress(input, o, stream));
    const uint32_t size = static_cast<uint32_t>(input.size());

    for (uint8_t first : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "first byte " << int(first));
        std::vector<uint8_t> s = stream;
        s[0] = first;
        decode_run run = run_decoder(s, size, o.lc, o.lp, o.pb);
        ASSERT_EQ(run.result, decode_success);
        ASSERT_TRUE(std::equal(input.begin(), input.end(), run.out.begin()));
    }
    {
        SCOPED_TRACE("bytes after the stream");
        std::vector<uint8_t> s = stream;
        s.insert(s.end(), {0xFF, 0x00, 0x12, 0x34});
        decode_run run = run_decoder(s, size, o.lc, o.lp, o.pb);
        ASSERT_EQ(run.result, decode_success);
        ASSERT_TRUE(std::equal(input.begin(), input.end(), run.out.begin()));
    }
    for (std::size_t cut : {std::size_t(10), stream.size() / 2, stream.size() - 20}) {
        SCOPED_TRACE(testing::Message() << "stream cut to " << cut << " bytes");
        std::vector<uint8_t> s(stream.begin(), stream.begin() + cut);
        decode_run run = run_decoder(s, size, o.lc, o.lp, o.pb);
        ASSERT_EQ(run.result, decode_data_error);
        // What was decoded before the missing byte stays written.
        EXPECT_TRUE(is_prefix_then_fill(run.out, input));
        EXPECT_NE(run.out[0], kOutputFill);
    }
}

// liblzma's decoder agrees with the input here too: the oracle itself works.
TEST(DecoderRoundTrip, OracleAgrees) {
    const std::vector<uint8_t> input = corpus::text(50000, 9);
    for (bool marker : {false, true}) {
        stream_options o{1, 2, 2, 8u << 20, marker};
        std::vector<uint8_t> stream, back;
        ASSERT_TRUE(lzma_payload::compress(input, o, stream));
        ASSERT_TRUE(lzma_payload::oracle_decompress(stream, o, input.size(), back));
        EXPECT_EQ(back, input);
    }
}

}  // namespace
