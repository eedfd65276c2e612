// Runs the decoder core on buffers of a test's own and shows what it did,
// and holds it against the reference decoder on the same input.
#ifndef TESTS_DECOMPRESS_DECODER_HARNESS_H
#define TESTS_DECOMPRESS_DECODER_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decompress/lzma_decoder.h"
#include "tests/reference/reference_decoder.h"

// Bytes the decoder must leave alone: past kernel_size, past an end marker,
// after a data error.
constexpr uint8_t kOutputFill = 0xA5;
constexpr std::size_t kOutputGuard = 64;
constexpr uint32_t kTableFill = 0xDEADBEEF;
constexpr std::size_t kTableGuard = 16;

struct decode_run {
    decode_result result;
    // kernel_size + kOutputGuard bytes, filled with kOutputFill beforehand.
    std::vector<uint8_t> out;
    // The table's entries plus kTableGuard, filled with kTableFill beforehand.
    std::vector<uint32_t> table;
    // From the reference decoder, which agrees on everything above.
    uint32_t now_pos;
    bool end_marker;
};

// The stream is copied to a buffer of exactly its length, so that a read past
// its end is caught by the address sanitizer.
inline decode_run run_loader_decoder(const std::vector<uint8_t>& stream, uint32_t kernel_size, uint32_t lc,
                                     uint32_t lp, uint32_t pb) {
    decode_run run;
    std::vector<uint8_t> in(stream);
    run.out.assign(std::size_t(kernel_size) + kOutputGuard, kOutputFill);
    run.table.assign(lzma::prob_table_count(lc, lp) + kTableGuard, kTableFill);
    run.result = lzma::lzma_decode(in.data(), static_cast<uint32_t>(in.size()), run.out.data(),
                                   kernel_size, run.table.data(), lc, lp, pb);
    return run;
}

// Runs the loader's decoder and the reference decoder and fails the test
// when they differ in anything they leave behind: the verdict, every byte of
// the output buffer (the guard and untouched bytes too) and every entry of
// the table. Returns the loader's run, with the reference's now_pos and
// end-marker flag.
inline decode_run run_decoder(const std::vector<uint8_t>& stream, uint32_t kernel_size, uint32_t lc,
                              uint32_t lp, uint32_t pb) {
    decode_run run = run_loader_decoder(stream, kernel_size, lc, lp, pb);
    std::vector<uint8_t> in(stream);
    std::vector<uint8_t> out(std::size_t(kernel_size) + kOutputGuard, kOutputFill);
    std::vector<uint32_t> table(reference::table_entries(lc, lp) + kTableGuard, kTableFill);
    const reference::outcome ref = reference::decode(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                                     kernel_size, table.data(), lc, lp, pb);
    EXPECT_EQ(run.result == decode_success, ref.success) << "the reference decoder's verdict differs";
    EXPECT_TRUE(run.out == out) << "the reference decoder wrote different bytes";
    EXPECT_TRUE(run.table == table) << "the reference decoder left a different table";
    run.now_pos = ref.now_pos;
    run.end_marker = ref.end_marker;
    return run;
}

// True when out holds a prefix of expected followed only by the fill: what a
// decoder leaves when it stops part way.
inline bool is_prefix_then_fill(const std::vector<uint8_t>& out, const std::vector<uint8_t>& expected) {
    std::size_t i = 0;
    while (i < out.size() && i < expected.size() && out[i] == expected[i]) i++;
    for (; i < out.size(); i++)
        if (out[i] != kOutputFill) return false;
    return true;
}

#endif
