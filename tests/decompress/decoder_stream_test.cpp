// Streams no encoder makes on purpose, written packet by packet with the
// test-side encoder: first packets that refer back, distances at and past
// the bytes written, end markers anywhere, cut matches, the largest table,
// every pos_state, literals against a match byte, and the end test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/decompress/decoder_harness.h"
#include "tests/harness/far_code_streams.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/stream_writer.h"

namespace {

constexpr uint32_t kAsWritten = 0xFFFFFFFF;

struct crafted_case {
    const char* name;
    uint32_t lc, lp, pb;
    std::function<void(stream_writer&)> write;
    decode_result result;
    // kernel_size; kAsWritten: exactly the bytes the packets make.
    uint32_t kernel_size = kAsWritten;
};

void literals(stream_writer& w, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) w.literal(b);
}

// A few hundred bytes with literals of every kind and every packet kind, at
// positions that run through all pos_states.
void mixed(stream_writer& w) {
    uint32_t s = 99;
    auto next = [&s] { return s = s * 1103515245u + 12345u, s >> 16; };
    literals(w, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    for (int i = 0; i < 120; i++) {
        uint32_t pos = static_cast<uint32_t>(w.expected().size());
        switch (next() % 7) {
            case 0: w.match(1 + next() % pos, 2 + next() % 40); break;
            case 1: w.rep(next() % 4, 2 + next() % 20); break;
            case 2: w.short_rep(); break;
            case 3: w.match(1 + next() % pos, 18 + next() % 256); break;
            default: w.literal(static_cast<uint8_t>(next())); break;
        }
    }
}

std::vector<crafted_case> cases() {
    return {
        {"first packet short rep", 0, 0, 0, [](stream_writer& w) { w.short_rep(); w.literal(1); },
         decode_data_error, 10},
        {"first packet long rep0", 0, 0, 0, [](stream_writer& w) { w.rep(0, 2); }, decode_data_error, 10},
        {"first packet rep3", 3, 0, 2, [](stream_writer& w) { w.rep(3, 5); }, decode_data_error, 10},
        {"first packet simple match", 3, 0, 2, [](stream_writer& w) { w.match(1, 2); }, decode_data_error, 10},
        {"end marker first", 3, 0, 2, [](stream_writer& w) { w.end_marker(); }, decode_success, 100},
        {"end marker with the longest length", 3, 0, 2,
         [](stream_writer& w) { literals(w, {9, 8}); w.end_marker(273); }, decode_success, 100},
        {"end marker before kernel_size", 1, 2, 2,
         [](stream_writer& w) { literals(w, {1, 2, 3, 4, 5}); w.match(5, 20); w.end_marker(); },
         decode_success, 4096},
        {"distance equal to now_pos", 3, 0, 2,
         [](stream_writer& w) { literals(w, {10, 20, 30}); w.match(3, 7); }, decode_success},
        {"distance one past now_pos", 3, 0, 2,
         [](stream_writer& w) { literals(w, {10, 20, 30}); w.match(4, 7); w.literal(1); },
         decode_data_error, 50},
        {"long rep0 after a match", 3, 0, 2,
         [](stream_writer& w) { literals(w, {10, 20}); w.match(2, 3); w.rep(0, 9); }, decode_success},
        {"match cut at kernel_size", 3, 0, 2,
         [](stream_writer& w) { literals(w, {7, 8}); w.match(2, 273); }, decode_success, 100},
        {"a bad match after the last byte is never looked at", 3, 0, 2,
         [](stream_writer& w) { literals(w, {7, 8}); w.match(9, 30); }, decode_success, 2},
        {"distance 1, length 273, then rep0", 0, 0, 0,
         [](stream_writer& w) { w.literal(0x5C); w.match(1, 273); w.rep(0, 273); w.short_rep(); },
         decode_success},
        {"reps before that many distances were decoded use 1", 3, 0, 2,
         [](stream_writer& w) { literals(w, {1, 2, 3}); w.rep(3, 4); w.rep(2, 2); w.rep(1, 3); },
         decode_success},
        {"order of the remembered distances", 3, 0, 2,
         [](stream_writer& w) {
             literals(w, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
             w.match(16, 2);  // rep0..3: 16 1 1 1
             w.match(9, 2);   // 9 16 1 1
             w.match(13, 2);  // 13 9 16 1
             w.match(5, 3);   // 5 13 9 16
             w.literal(0xAA);
             w.rep(2, 2);     // 9 5 13 16
             w.rep(3, 2);     // 16 9 5 13
             w.rep(1, 2);     // 9 16 5 13
             w.rep(3, 2);     // 13 9 16 5
             w.rep(0, 2);
             w.short_rep();
             w.rep(2, 4);     // 16 13 9 5
         },
         decode_success},
        {"literal against a match byte that differs at its first bit", 3, 0, 2,
         [](stream_writer& w) { literals(w, {0x01, 0x02}); w.match(2, 2); w.literal(0x81); w.literal(0xFF); },
         decode_success},
        {"literal against a match byte that differs at its last bit", 3, 0, 2,
         [](stream_writer& w) { literals(w, {0x55, 0x02}); w.match(2, 2); w.literal(0x54); },
         decode_success},
        {"literal equal to its match byte", 3, 0, 2,
         [](stream_writer& w) { literals(w, {0xC3, 0x3C}); w.match(2, 2); w.literal(0xC3); w.short_rep(); w.literal(0x3C); },
         decode_success},
        {"lc 0 lp 0: one literal coder", 0, 0, 0, mixed, decode_success},
        {"lc 8 lp 4: the largest table", 8, 4, 0,
         [](stream_writer& w) {
             for (int i = 0; i < 600; i++) w.literal(static_cast<uint8_t>(i * 37 + (i >> 3)));
             mixed(w);
         },
         decode_success},
        {"lc 8 lp 0", 8, 0, 1, mixed, decode_success},
        {"lc 0 lp 4", 0, 4, 3, mixed, decode_success},
        {"pb 0", 3, 0, 0, mixed, decode_success},
        {"pb 4", 1, 2, 4, mixed, decode_success},
        {"short rep at every pos_state", 0, 0, 4,
         [](stream_writer& w) { w.literal(3); for (int i = 0; i < 40; i++) w.short_rep(); w.literal(4); },
         decode_success},
        {"distances of every slot up to 2^21", 1, 2, 2,
         [](stream_writer& w) {
             w.literal(0x11);
             while (w.expected().size() < (3u << 20)) {
                 w.match(1, 273);
                 w.literal(static_cast<uint8_t>(w.expected().size()));
             }
             for (uint32_t d = 1; d <= (2u << 20); d = d * 2 + (d & 3)) {
                 w.match(d, 5);
                 w.match(d + d / 3, 2);
                 w.literal(static_cast<uint8_t>(d));
             }
         },
         decode_success},
    };
}

TEST(DecoderStreams, CraftedPackets) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        stream_writer w(c.lc, c.lp, c.pb);
        c.write(w);
        const std::vector<uint8_t> stream = w.finish();
        const std::vector<uint8_t>& expected = w.expected();
        if (c.result == decode_data_error) {
            ASSERT_TRUE(w.broken()) << "the case holds no bad packet";
        }
        const uint32_t size = c.kernel_size == kAsWritten ? static_cast<uint32_t>(expected.size()) : c.kernel_size;

        decode_run run = run_decoder(stream, size, c.lc, c.lp, c.pb);
        ASSERT_EQ(run.result, c.result);
        // The bytes up to the end (kernel_size, an end marker or the bad
        // packet), then nothing written.
        const std::size_t written = std::min<std::size_t>(size, expected.size());
        ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + written, run.out.begin()));
        for (std::size_t i = written; i < run.out.size(); i++) ASSERT_EQ(run.out[i], kOutputFill) << i;
        // The table: every entry filled, nothing past it touched.
        const std::size_t count = run.table.size() - kTableGuard;
        for (std::size_t i = 0; i < count; i++) ASSERT_TRUE(run.table[i] >= 31 && run.table[i] <= 2017) << i;
        for (std::size_t i = count; i < run.table.size(); i++) ASSERT_EQ(run.table[i], kTableFill) << i;

        // The encoder is right about the valid streams that liblzma can read.
        if (c.result == decode_success && !w.broken() && size == expected.size() && c.lc + c.lp <= 4) {
            lzma_payload::stream_options o{c.lc, c.lp, c.pb, 1u << 24, false};
            std::vector<uint8_t> back;
            ASSERT_TRUE(lzma_payload::oracle_decompress(stream, o, size, back));
            ASSERT_EQ(back, expected);
        }
    }
}

TEST(DecoderStreams, TableSize) {
    struct size_case {
        uint32_t lc, lp;
        std::size_t entries;
    };
    const size_case cases[] = {{0, 0, 2614}, {1, 2, 7990}, {8, 4, 3147574}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp);
        stream_writer w(c.lc, c.lp, 0);
        decode_run run = run_decoder(w.finish(), 0, c.lc, c.lp, 0);
        ASSERT_EQ(run.result, decode_success);
        ASSERT_EQ(run.table.size(), c.entries + kTableGuard);
        for (std::size_t i = 0; i < c.entries; i++) ASSERT_EQ(run.table[i], 0x400u) << i;
        for (std::size_t i = c.entries; i < run.table.size(); i++) ASSERT_EQ(run.table[i], kTableFill) << i;
    }
}

// Streams of 0 to 5 bytes: priming needs five, and the table is filled
// before the stream is looked at.
TEST(DecoderStreams, ShortStreams) {
    for (std::size_t n = 0; n <= 5; n++) {
        for (uint32_t size : {0u, 10u}) {
            if (n == 5 && size != 0) continue;  // that one decodes: covered elsewhere
            SCOPED_TRACE(testing::Message() << n << " stream bytes, kernel_size " << size);
            decode_run run = run_decoder(std::vector<uint8_t>(n, 0x00), size, 3, 0, 2);
            EXPECT_EQ(run.result, n < 5 ? decode_data_error : decode_success);
            for (std::size_t i = 0; i + kTableGuard < run.table.size(); i++) ASSERT_EQ(run.table[i], 0x400u) << i;
            for (uint8_t b : run.out) ASSERT_EQ(b, kOutputFill);
        }
    }
}

// The test after the last decision: range below 2^24 needs one byte left.
TEST(DecoderStreams, EndTest) {
    // Literal sequences of growing length until both kinds of ending turn up.
    bool seen_below = false, seen_above = false;
    for (uint32_t n = 1; n < 400 && !(seen_below && seen_above); n++) {
        stream_writer w(3, 0, 2);
        for (uint32_t i = 0; i < n; i++) w.literal(static_cast<uint8_t>(i * 7 + 1));
        const bool below = w.range_below_top();
        const std::size_t needed = w.bytes_needed();
        if (below ? seen_below : seen_above) continue;
        (below ? seen_below : seen_above) = true;
        SCOPED_TRACE(testing::Message() << n << " literals, range " << (below ? "below" : "at or above")
                                        << " 2^24 at the end");
        std::vector<uint8_t> full = w.finish();
        ASSERT_GE(full.size(), needed);
        std::vector<uint8_t> exact(full.begin(), full.begin() + needed);

        if (below) {
            // The flush holds the byte that the end test looks for.
            ASSERT_GT(full.size(), needed);
            std::vector<uint8_t> one_more(full.begin(), full.begin() + needed + 1);
            decode_run with_byte = run_decoder(one_more, n, 3, 0, 2);
            EXPECT_EQ(with_byte.result, decode_success);
            EXPECT_TRUE(std::equal(w.expected().begin(), w.expected().end(), with_byte.out.begin()));
        }

        decode_run without = run_decoder(exact, n, 3, 0, 2);
        EXPECT_EQ(without.result, below ? decode_data_error : decode_success);
        // Either way every byte of the output has been written.
        EXPECT_TRUE(std::equal(w.expected().begin(), w.expected().end(), without.out.begin()));

        // One byte fewer: a decision's normalisation finds none left.
        std::vector<uint8_t> short_by_one(full.begin(), full.begin() + needed - 1);
        decode_run cut = run_decoder(short_by_one, n, 3, 0, 2);
        EXPECT_EQ(cut.result, decode_data_error);
        EXPECT_TRUE(is_prefix_then_fill(cut.out, w.expected()));
    }
    EXPECT_TRUE(seen_below);
    EXPECT_TRUE(seen_above);
}

// Direct bits with code at range + 2^31 and above: still each a 1, so the
// end marker ends decoding with success and nothing written after it.
TEST(DecoderStreams, DirectBitsFarAboveRange) {
    for (const far_code_stream& s : far_code_streams()) {
        SCOPED_TRACE(testing::Message() << "lc " << s.lc << " lp " << s.lp << " pb " << s.pb << ", "
                                        << s.stream.size() << " stream bytes");
        const uint32_t size = static_cast<uint32_t>(s.expected.size()) + 500;
        decode_run run = run_decoder(s.stream, size, s.lc, s.lp, s.pb);
        ASSERT_EQ(run.result, decode_success);
        EXPECT_TRUE(run.end_marker);
        EXPECT_EQ(run.now_pos, s.expected.size());
        ASSERT_TRUE(std::equal(s.expected.begin(), s.expected.end(), run.out.begin()));
        for (std::size_t i = s.expected.size(); i < run.out.size(); i++) ASSERT_EQ(run.out[i], kOutputFill) << i;
    }
}

// Entries that only ever see one kind of bit settle at the ends of their range.
TEST(DecoderStreams, ProbabilitiesSettle) {
    stream_writer w(0, 0, 0);
    for (int i = 0; i < 3000; i++) w.literal(0x00);
    w.literal(0xFF);
    for (int i = 0; i < 3000; i++) w.literal(0xFF);
    decode_run run = run_decoder(w.finish(), static_cast<uint32_t>(w.expected().size()), 0, 0, 0);
    ASSERT_EQ(run.result, decode_success);
    EXPECT_EQ(run.table[0], 2017u);             // IsMatch, state 0: only literals
    // The literal coders start at entry 1846: the test's own number, not the
    // decoder's constant, so that a wrong layout there shows here.
    const uint32_t* coder = &run.table[1846];
    EXPECT_EQ(coder[0xFF], 31u);                // the last bit of 0xFF, only 1s
    EXPECT_EQ(coder[0x80], 2017u);              // the last bit of 0x00, only 0s
}

}  // namespace
