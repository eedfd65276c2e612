// Damaged streams whose code climbs far above range in the direct bits of an
// end marker: a few packets, the end marker's packet up to its distance slot
// (63), then the top of the interval and bytes of 0xFF (see
// stream_writer::finish_at_top). With every direct bit decided as
// code >= range, all 26 direct bits and the four Align bits come out 1: the
// end marker, after the bytes of the packets before it. Deciding the bit from
// the borrow of code - range instead goes wrong from code >= range + 2^31 on,
// which each of these streams reaches.
#ifndef TESTS_HARNESS_FAR_CODE_STREAMS_H
#define TESTS_HARNESS_FAR_CODE_STREAMS_H

#include <cstdint>
#include <vector>

struct far_code_stream {
    uint32_t lc, lp, pb;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> expected;  // what is written before the end marker
};

// Two streams, with different properties.
std::vector<far_code_stream> far_code_streams();

#endif
