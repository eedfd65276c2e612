// Runs the decoder core on buffers of a test's own and shows what it did.
#ifndef TESTS_DECOMPRESS_DECODER_HARNESS_H
#define TESTS_DECOMPRESS_DECODER_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decompress/lzma_decoder.h"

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
};

// The stream is copied to a buffer of exactly its length, so that a read past
// its end is caught by the address sanitizer.
inline decode_run run_decoder(const std::vector<uint8_t>& stream, uint32_t kernel_size, uint32_t lc,
                              uint32_t lp, uint32_t pb) {
    decode_run run;
    std::vector<uint8_t> in(stream);
    run.out.assign(std::size_t(kernel_size) + kOutputGuard, kOutputFill);
    run.table.assign(lzma::prob_table_count(lc, lp) + kTableGuard, kTableFill);
    run.result = lzma::lzma_decode(in.data(), static_cast<uint32_t>(in.size()), run.out.data(),
                                   kernel_size, run.table.data(), lc, lp, pb);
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
