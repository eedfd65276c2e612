// A test-side LZMA encoder back end: it writes the packets a test chooses,
// with the same probability model as the decoder, including packets that no
// real encoder makes (bad distances, an end marker anywhere, lc 8 with lp 4).
//
// It keeps the bytes a correct decoder must produce in expected(). A packet
// that a correct decoder must refuse (a distance past what has been written)
// is still encoded, and marks the stream as broken from that point on.
#ifndef TESTS_HARNESS_STREAM_WRITER_H
#define TESTS_HARNESS_STREAM_WRITER_H

#include <cstdint>
#include <vector>

class stream_writer {
public:
    stream_writer(uint32_t lc, uint32_t lp, uint32_t pb);

    // Packets.
    void literal(uint8_t byte);
    void match(uint32_t distance, uint32_t length);  // distance 1 = the last byte
    void rep(uint32_t which, uint32_t length);       // which: 0 to 3, a long rep0 for 0
    void short_rep();
    void end_marker(uint32_t length = 2);
    // An end marker's packet up to its distance slot, 63; its direct and
    // Align bits are left to the bytes that finish_at_top() puts after it.
    void end_marker_slot(uint32_t length = 2);

    // Flushes the range encoder and returns the whole stream.
    std::vector<uint8_t> finish();
    // Flushes with the stream's value at the top of the interval rather than
    // at its bottom, and `fill` bytes of 0xFF after it: what no encoder
    // writes. A direct bit that halves an odd range then leaves code at or
    // above range, and every 0xFF normalised in widens the gap.
    std::vector<uint8_t> finish_at_top(std::size_t fill);

    // What a correct decoder writes, as far as the stream is valid.
    const std::vector<uint8_t>& expected() const { return out_; }
    // True once a packet refers before the first byte.
    bool broken() const { return broken_; }
    // Bytes the decoder reads for the packets so far: five to prime it and
    // one for every normalisation (valid before finish()).
    std::size_t bytes_needed() const { return 5 + shifts_; }
    // Whether range is below 2^24 after the last decision, so that the end
    // test needs one more byte to be present.
    bool range_below_top() const { return range_ < (1u << 24); }
    // The range after the last decision, before any normalisation.
    uint32_t range() const { return range_; }

private:
    void encode_bit(uint32_t& prob, uint32_t bit);
    void encode_direct(uint32_t value, uint32_t n);
    void encode_tree(uint32_t* base, uint32_t n, uint32_t symbol);
    void encode_reverse_tree(uint32_t* base, uint32_t n, uint32_t symbol);
    void encode_length(uint32_t* coder, uint32_t pos_state, uint32_t symbol);
    void encode_distance(uint32_t value, uint32_t len_symbol);
    void simple_match_head(uint32_t length);
    void normalize();
    void shift_low();
    void copy(uint32_t distance, uint32_t length);
    uint32_t pos_state() const { return static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1); }

    uint32_t lc_, lp_, pb_;
    std::vector<uint32_t> probs_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
    std::vector<uint8_t> out_;
    bool broken_ = false;

    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    std::size_t shifts_ = 0;
    std::vector<uint8_t> stream_;
};

#endif
