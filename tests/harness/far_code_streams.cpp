#include "tests/harness/far_code_streams.h"

#include <stdexcept>
#include <string>

#include "tests/harness/stream_writer.h"

namespace {

constexpr uint32_t kRangeTop = 1u << 24;
// Enough for the normalisations of 26 direct bits, 4 Align bits and the end test.
constexpr std::size_t kFill = 16;

// Whether the 26 direct bits that follow a stream ended by finish_at_top(),
// with `range` after the slot, meet code >= range + 2^31. Such a stream's
// code starts at range - 1, and every byte normalised in is 0xFF.
bool reaches_range_plus_2_31(uint32_t range) {
    uint32_t code = range - 1;
    bool reached = false;
    for (int i = 0; i < 26; i++) {
        if (range < kRangeTop) {
            range <<= 8;
            code = (code << 8) | 0xFF;
        }
        range >>= 1;
        if (code < range) return false;  // a 0: no end marker
        if (code - range >= 0x80000000u) reached = true;
        code -= range;
    }
    // From code >= range - 1 on, every Align bit is a 1 as well.
    return reached && code >= range - 1;
}

// Packets of a few hundred bytes from a seed (literals, long and short
// matches), then an end marker's packet up to its slot. A range at slot 63
// that gets there is rare (odd, and from 2^24 to 2^25): the seeds below were
// found by trying one seed after another.
far_code_stream from_seed(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t seed) {
    stream_writer w(lc, lp, pb);
    uint32_t s = seed;
    auto next = [&s] { return s = s * 1103515245u + 12345u, s >> 16; };
    const uint32_t literals = 10 + next() % 40;
    for (uint32_t i = 0; i < literals; i++) w.literal(static_cast<uint8_t>(next()));
    for (int i = 0; i < 3; i++) {
        w.match(1 + next() % static_cast<uint32_t>(w.expected().size()), 2 + next() % 100);
        w.literal(static_cast<uint8_t>(next()));
    }
    for (int i = 0; i < 20; i++) w.match(1 + next() % static_cast<uint32_t>(w.expected().size()), 2 + next() % 3);
    w.end_marker_slot(2 + next() % 8);
    if (!reaches_range_plus_2_31(w.range()))
        throw std::logic_error("seed " + std::to_string(seed) + " does not reach code >= range + 2^31");
    return {lc, lp, pb, w.finish_at_top(kFill), w.expected()};
}

}  // namespace

std::vector<far_code_stream> far_code_streams() {
    return {from_seed(3, 0, 2, 23373), from_seed(1, 2, 2, 2575)};
}
