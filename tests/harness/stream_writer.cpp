/*
 * Turns packets into a raw LZMA stream, one binary decision at a time. Each packet method codes
 * its decisions through the bit, tree, length and distance helpers, which narrow the interval held
 * in low_ and range_; settled bytes move through cache_ to stream_. The probabilities, state_,
 * reps_ and out_ pick the model entries, so they have to change in the same order as a decoder's.
 * Flushing comes last and once, because it pushes out the coder's remaining bytes.
 */
#include "tests/harness/stream_writer.h"

#include <stdexcept>

namespace {
// Entry numbers of the model, counted from the table's start. The encoder
// keeps its own copy of the layout on purpose: a stream it writes must not
// share a mistake in the decoder's.
constexpr uint32_t kIsMatch = 0, kIsRep = 192, kIsRepG0 = 204, kIsRepG1 = 216, kIsRepG2 = 228,
                   kIsRep0Long = 240, kPosSlot = 432, kSpecPos = 688, kAlign = 802,
                   kLenCoder = 818, kRepLenCoder = 1332, kLiteral = 1846;
}  // namespace

// Every probability starts at 0x400, half of 0x800. Each literal coder has 0x300 entries: lc 3
// with lp 0 gives 8 coders and 1846 + 6144 = 7990 entries in all.
stream_writer::stream_writer(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), probs_(kLiteral + (0x300u << (lc + lp)), 0x400) {}

// The encoder normalises before a bit, as the decoder does, so that the shift
// count and the range after the last decision mirror the decoder's.
void stream_writer::normalize() {
    // Keeping range at 2^24 or more before a decision leaves enough bits for the 11-bit
    // probability split.
    if (range_ < (1u << 24)) {
        range_ <<= 8;
        shift_low();
        shifts_++;
    }
}

void stream_writer::shift_low() {
    // A top byte of 0xFF could still be changed by a later carry, so it is only counted. With 0x12
    // cached and two such bytes pending, a carry writes 13 00 00; without one they come out as 12
    // FF FF.
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t byte = cache_;
        do {
            stream_.push_back(static_cast<uint8_t>(byte + carry));
            byte = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    cache_size_++;
    // The top byte is now cached or counted, so it is dropped along with the carry.
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

void stream_writer::encode_bit(uint32_t& prob, uint32_t bit) {
    normalize();
    // The 0 side gets the lower part of the interval. From range 0xFFFFFFFF and prob 0x400 the
    // bound is 0x7FFFFC00; a 0 then raises prob to 0x420, a 1 lowers it to 0x3E0.
    uint32_t bound = (range_ >> 11) * prob;
    if (bit == 0) {
        range_ = bound;
        prob += (0x800 - prob) >> 5;
    } else {
        low_ += bound;
        range_ -= bound;
        prob -= prob >> 5;
    }
}

// Highest bit first, each halving the range without a probability.
void stream_writer::encode_direct(uint32_t value, uint32_t n) {
    while (n-- != 0) {
        normalize();
        range_ >>= 1;
        if ((value >> n) & 1) low_ += range_;
    }
}

void stream_writer::encode_tree(uint32_t* base, uint32_t n, uint32_t symbol) {
    // The leading 1 makes each prefix a distinct entry: symbol 5 in three bits uses entries 1, 3
    // and 6.
    uint32_t m = 1;
    while (n-- != 0) {
        uint32_t bit = (symbol >> n) & 1;
        encode_bit(base[m], bit);
        m = 2 * m + bit;
    }
}

// The same numbering with the lowest bit first: symbol 6 in three bits uses entries 1, 2 and 5.
void stream_writer::encode_reverse_tree(uint32_t* base, uint32_t n, uint32_t symbol) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t bit = (symbol >> i) & 1;
        encode_bit(base[m], bit);
        m = 2 * m + bit;
    }
}

// Symbol is the length less 2. Symbols 0 to 7 and 8 to 15 have a tree for each position state,
// while 16 to 271 share one: length 20 is symbol 18, coded as 2 in the shared tree.
void stream_writer::encode_length(uint32_t* coder, uint32_t ps, uint32_t symbol) {
    if (symbol < 8) {
        encode_bit(coder[0], 0);
        encode_tree(coder + 2 + 8 * ps, 3, symbol);
    } else if (symbol < 16) {
        encode_bit(coder[0], 1);
        encode_bit(coder[1], 0);
        encode_tree(coder + 130 + 8 * ps, 3, symbol - 8);
    } else {
        encode_bit(coder[0], 1);
        encode_bit(coder[1], 1);
        encode_tree(coder + 258, 8, symbol - 16);
    }
}

void stream_writer::encode_distance(uint32_t value, uint32_t len_symbol) {
    uint32_t slot;
    if (value < 4) {
        slot = value;
    } else {
        // The slot holds the top bit's position and the bit below it. Value 10 has top 3 and a 0
        // below, so slot 6; base is then 8, with 2 left to code in two bits.
        uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(value));
        slot = 2 * top + ((value >> (top - 1)) & 1);
    }
    encode_tree(&probs_[kPosSlot + 64 * (len_symbol < 4 ? len_symbol : 3)], 6, slot);
    if (slot < 4) return;
    uint32_t n = (slot >> 1) - 1;
    uint32_t base = (2 | (slot & 1)) << n;
    uint32_t low = value - base;
    if (slot < 14) {
        // Trees start at entry 1, so the -1 puts the first entry of slot 4 exactly at kSpecPos.
        encode_reverse_tree(&probs_[kSpecPos + base - slot - 1], n, low);
    } else {
        // The upper bits go out direct and only the last four are modelled. Slot 63 has 30 bits,
        // of which 26 are direct.
        encode_direct(low >> 4, n - 4);
        encode_reverse_tree(&probs_[kAlign], 4, low & 15);
    }
}

void stream_writer::literal(uint8_t byte) {
    uint32_t pos = static_cast<uint32_t>(out_.size());
    encode_bit(probs_[kIsMatch + 16 * state_ + pos_state()], 0);
    uint32_t prev = out_.empty() ? 0 : out_.back();
    // The coder is chosen by the low lp bits of the position and the high lc bits of the previous
    // byte: with lc 3, 0x61 selects 3.
    uint32_t coder = kLiteral + 0x300 * (((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_)));
    uint32_t symbol = 1;
    // States from 7 up follow a match or rep. The byte at the latest distance then helps to pick
    // the entries, until the first bit that differs from it.
    bool matched = state_ >= 7;
    uint32_t match_byte = matched && !broken_ && reps_[0] <= pos ? out_[pos - reps_[0]] : 0;
    for (int i = 7; i >= 0; i--) {
        uint32_t bit = (byte >> i) & 1;
        if (matched) {
            uint32_t match_bit = (match_byte >> i) & 1;
            encode_bit(probs_[coder + 0x100 + 0x100 * match_bit + symbol], bit);
            matched = bit == match_bit;
        } else {
            encode_bit(probs_[coder + symbol], bit);
        }
        symbol = 2 * symbol + bit;
    }
    // On a broken stream out_ stops growing, so the position used for later packets stands still
    // as well.
    if (!broken_) out_.push_back(byte);
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
}

void stream_writer::copy(uint32_t distance, uint32_t length) {
    if (broken_) return;
    if (distance > out_.size()) {
        broken_ = true;
        return;
    }
    // One byte at a time, because the source may overlap what is being written: distance 1 repeats
    // the last byte length times.
    for (uint32_t i = 0; i < length; i++) out_.push_back(out_[out_.size() - distance]);
}

// The decisions of a simple match before its distance.
void stream_writer::simple_match_head(uint32_t length) {
    if (length < 2 || length > 273) throw std::invalid_argument("match length");
    uint32_t ps = pos_state();
    encode_bit(probs_[kIsMatch + 16 * state_ + ps], 1);
    encode_bit(probs_[kIsRep + state_], 0);
    encode_length(&probs_[kLenCoder], ps, length - 2);
}

void stream_writer::match(uint32_t distance, uint32_t length) {
    if (distance == 0) throw std::invalid_argument("match");
    simple_match_head(length);
    encode_distance(distance - 1, length - 2);
    // Moved from the oldest down, so that no distance is overwritten before it is copied.
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = distance;
    state_ = state_ < 7 ? 7 : 10;
    copy(distance, length);
}

void stream_writer::rep(uint32_t which, uint32_t length) {
    if (length < 2 || length > 273 || which > 3) throw std::invalid_argument("rep");
    // Taken before copy() lengthens out_, since all of the packet's decisions use the position at
    // its start.
    uint32_t ps = pos_state();
    encode_bit(probs_[kIsMatch + 16 * state_ + ps], 1);
    encode_bit(probs_[kIsRep + state_], 1);
    if (which == 0) {
        encode_bit(probs_[kIsRepG0 + state_], 0);
        encode_bit(probs_[kIsRep0Long + 16 * state_ + ps], 1);
    } else {
        encode_bit(probs_[kIsRepG0 + state_], 1);
        encode_bit(probs_[kIsRepG1 + state_], which == 1 ? 0 : 1);
        if (which > 1) encode_bit(probs_[kIsRepG2 + state_], which == 2 ? 0 : 1);
        uint32_t distance = reps_[which];
        // The chosen distance moves to the front and those before it shift back: which 2 turns 5,
        // 6, 7, 8 into 7, 5, 6, 8.
        for (uint32_t i = which; i > 0; i--) reps_[i] = reps_[i - 1];
        reps_[0] = distance;
    }
    encode_length(&probs_[kRepLenCoder], ps, length - 2);
    state_ = state_ < 7 ? 8 : 11;
    copy(reps_[0], length);
}

void stream_writer::short_rep() {
    uint32_t ps = pos_state();
    encode_bit(probs_[kIsMatch + 16 * state_ + ps], 1);
    encode_bit(probs_[kIsRep + state_], 1);
    encode_bit(probs_[kIsRepG0 + state_], 0);
    encode_bit(probs_[kIsRep0Long + 16 * state_ + ps], 0);
    if (out_.empty()) broken_ = true;
    state_ = state_ < 7 ? 9 : 11;
    copy(reps_[0], 1);
}

void stream_writer::end_marker(uint32_t length) {
    simple_match_head(length);
    // Coded value 0xFFFFFFFF is reserved for the marker, so it bypasses match(); history, state
    // and output stay as they were.
    encode_distance(0xFFFFFFFFu, length - 2);
}

void stream_writer::end_marker_slot(uint32_t length) {
    simple_match_head(length);
    encode_tree(&probs_[kPosSlot + 64 * (length - 2 < 4 ? length - 2 : 3)], 6, 63);
}

std::vector<uint8_t> stream_writer::finish() {
    normalize();
    // Five shifts push out the cached byte and the four bytes of low_, with any pending 0xFF
    // bytes. cache_ starts as 0 and counted, which gives the stream its leading zero byte.
    for (int i = 0; i < 5; i++) shift_low();
    return stream_;
}

// The value low + range - 1, then 0xFF bytes: the highest the interval
// holds. A pending normalisation needs no step of its own: its byte is the
// first of the fill.
std::vector<uint8_t> stream_writer::finish_at_top(std::size_t fill) {
    // This may carry into bit 32; shift_low() passes the carry on to the bytes held back.
    low_ += range_ - 1;
    for (int i = 0; i < 5; i++) shift_low();
    stream_.insert(stream_.end(), fill, 0xFF);
    return stream_;
}
