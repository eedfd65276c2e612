// The LZMA decoder core: one source for the loader and for host programs.
//
// lzma_decode() takes everything it works on as parameters. decode_payload()
// on the target passes the fixed addresses of the kernel image and of
// prob_table, so after inlining the loop addresses them as constants; tests
// and benchmarks pass buffers of their own.
//
// The whole decoder is one function: the bit primitives and the packet steps
// are expanded at each of their uses (no call per decision), and the range
// decoder's fields and the loop's variables stay in registers. A primitive
// that needs a stream byte when none is left reports false, and the caller
// stops at once.
#ifndef DECOMPRESS_LZMA_DECODER_H
#define DECOMPRESS_LZMA_DECODER_H

#include <stdint.h>

#include "decompress/decompress.h"

#define LZMA_INLINE inline __attribute__((always_inline))
#define LZMA_INLINE_LAMBDA __attribute__((always_inline))
#define LZMA_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace lzma {

// prob_table layout, in 32-bit entries from its start.
enum : uint32_t {
    IS_MATCH = 0,         // 12 states x 16 pos_states
    IS_REP = 192,         // 12 states
    IS_REP_G0 = 204,
    IS_REP_G1 = 216,
    IS_REP_G2 = 228,
    IS_REP0_LONG = 240,   // 12 states x 16 pos_states
    POS_SLOT = 432,       // four 6-bit trees
    SPEC_POS = 688,       // reverse trees of slots 4 to 13
    ALIGN = 802,          // one 4-bit reverse tree
    LEN_CODER = 818,
    REP_LEN_CODER = 1332,
    LITERAL = 1846,       // coders of LITERAL_CODER_SIZE entries
    LITERAL_CODER_SIZE = 0x300,
};

// Members of a length coder, from its first entry.
enum : uint32_t {
    LEN_CHOICE = 0,
    LEN_CHOICE2 = 1,
    LEN_LOW = 2,     // sixteen 3-bit trees of 8 entries
    LEN_MID = 130,   // sixteen 3-bit trees of 8 entries
    LEN_HIGH = 258,  // one 8-bit tree
};

enum : uint32_t {
    PROB_BITS = 11,
    PROB_ONE = 1u << PROB_BITS,  // certainty: never reached
    PROB_INIT = PROB_ONE / 2,
    PROB_MOVE_BITS = 5,
    RANGE_TOP_BITS = 24,
    RANGE_TOP = 1u << RANGE_TOP_BITS,  // range is at least this whenever a bit is decided
    LITERAL_STATES = 7,          // states below this follow a literal
    END_MARKER_DISTANCE = 0xFFFFFFFFu,  // a simple match's distance value that ends the stream
};

// Entries that a table for lc and lp needs.
LZMA_INLINE uint32_t prob_table_count(uint32_t lc, uint32_t lp) {
    return LITERAL + (LITERAL_CODER_SIZE << (lc + lp));
}

struct range_decoder {
    const uint8_t* in_ptr;
    const uint8_t* in_limit;
    uint32_t range;
    uint32_t code;
};

LZMA_INLINE bool range_decoder_init(range_decoder& rc, const uint8_t* start, uint32_t length) {
    rc.in_ptr = start;
    rc.in_limit = start + length;
    rc.code = 0;
    // The first byte is shifted out of code altogether; its value never counts.
    for (uint32_t i = 0; i < 5; i++) {
        if (rc.in_ptr == rc.in_limit) return false;
        rc.code = (rc.code << 8) | *rc.in_ptr++;
    }
    rc.range = 0xFFFFFFFFu;
    return true;
}

// One step at most: no decision leaves range below 2^16, so one byte
// restores it to 2^24 or more.
// The test is on range's top byte: no constant 2^24 to keep in a register.
LZMA_INLINE bool range_normalize(range_decoder& rc) {
    if ((rc.range >> RANGE_TOP_BITS) == 0) {
        if (LZMA_UNLIKELY(rc.in_ptr == rc.in_limit)) return false;
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.in_ptr++;
    }
    return true;
}

// An entry after a 0: p + ((2048 - p) >> 5), which is p - ((p - 2017) >> 5)
// with an arithmetic shift of the negative difference: no constant 2048 to
// keep in a register.
// A bit whose multiplication's wait is full without the whole entry takes
// only the difference there, and the 0 arm finishes it.
LZMA_INLINE int32_t prob_gap(uint32_t p) {
    return static_cast<int32_t>(p - (PROB_ONE - (1u << PROB_MOVE_BITS) + 1));
}
LZMA_INLINE uint32_t prob_after_zero(uint32_t p, int32_t gap) {
    return p - static_cast<uint32_t>(gap >> PROB_MOVE_BITS);
}
LZMA_INLINE uint32_t prob_after_zero(uint32_t p) { return prob_after_zero(p, prob_gap(p)); }

// Both entries a bit may leave are computed before the compare: they fill
// the multiplication's wait, and each arm only stores its own.
// In every decision's 1 arm code is reduced before range: bound then dies
// where range - bound is made, so that the compiler gives the two one
// register, and the 0 arm, whose range is bound, joins with no move.
LZMA_INLINE bool decode_bit(range_decoder& rc, uint32_t* prob, uint32_t& bit) {
    if (!range_normalize(rc)) return false;
    uint32_t p = *prob;
    uint32_t bound = (rc.range >> PROB_BITS) * p;
    const uint32_t after_zero = prob_after_zero(p), after_one = p - (p >> PROB_MOVE_BITS);
    if (rc.code < bound) {
        rc.range = bound;
        *prob = after_zero;
        bit = 0;
    } else {
        rc.code -= bound;
        rc.range -= bound;
        *prob = after_one;
        bit = 1;
    }
    return true;
}

// A tree node is kept only as its entry's address: its first child's entry
// is base + 2 * (node - base), two instructions, and no node number is
// updated per bit.
// At a tree's root, where node - base is a constant, base + 2 * (node -
// base) folds to one addition (or to an offset of the loads).
LZMA_INLINE uint32_t* tree_child(const uint32_t* base, uint32_t* node) {
    const intptr_t offset = node - base;
    if (__builtin_constant_p(offset)) return const_cast<uint32_t*>(base) + 2 * offset;
    return reinterpret_cast<uint32_t*>(2 * reinterpret_cast<uintptr_t>(node) -
                                       reinterpret_cast<uintptr_t>(base));
}

// A decision that works out the entry it stores in the arm that stores
// it, leaving its multiplication's wait to what the caller puts there.
// zero and one finish the arms. The decisions that decide so (a bit
// against the match byte, a reverse tree's bits, a tree's last bit) cost
// about 0.8 cycles per output byte on machine code, and save 1.4
// instructions: the trade that keeps the decoder within both its
// instruction and its cycle budget.
template <typename Zero, typename One>
LZMA_INLINE void decide_in_arms(range_decoder& rc, uint32_t* prob, uint32_t p, uint32_t bound,
                                Zero zero, One one) {
    if (rc.code < bound) {
        rc.range = bound;
        *prob = prob_after_zero(p);
        zero();
    } else {
        rc.code -= bound;
        rc.range -= bound;
        *prob = p - (p >> PROB_MOVE_BITS);
        one();
    }
}

// A literal bit against the match byte: entry mprob decides, and node, the
// literal's own entry for the bits so far, steps to its child as a tree
// bit's does (the entry against a match bit b lies 0x100 + 0x100 * b entries
// past the node's own). Only the child's address is made in the
// multiplication's wait.
LZMA_INLINE bool decode_match_bit(range_decoder& rc, uint32_t* mprob, const uint32_t* base,
                                  uint32_t*& node, uint32_t& bit) {
    if (!range_normalize(rc)) return false;
    uint32_t p = *mprob;
    uint32_t bound = (rc.range >> PROB_BITS) * p;
    uint32_t* const next = tree_child(base, node);
    decide_in_arms(
        rc, mprob, p, bound, [&]() LZMA_INLINE_LAMBDA { node = next; bit = 0; },
        [&]() LZMA_INLINE_LAMBDA { node = next + 1; bit = 1; });
    return true;
}

// One tree bit at the node whose entry prob holds p; prob and p come back
// as the child's. The child's entry is loaded once, after the arms join:
// the load is done by the multiplication of the next bit, which follows
// the normalisation test. Loading both children in the multiplication's
// wait instead costs an instruction per bit and a move in one arm. The
// wait, which the compare would otherwise stall for, holds the child's
// address, the entry after a 1 and the first step of the entry after a 0:
// just enough, and a 1 wastes only that step. After a tree's last
// bit the child's entry goes unused (still within prob_table: no tree ends
// at its top), and prob - base is the tree's node number.
// A reverse tree passes result and the bit's place value: a 1 adds it in
// its own arm. Its bits decide in their arms (decide_in_arms).
LZMA_INLINE bool decode_tree_bit(range_decoder& rc, const uint32_t* base, uint32_t*& prob,
                                 uint32_t& p, uint32_t* result = nullptr, uint32_t place = 0) {
    if (!range_normalize(rc)) return false;
    const uint32_t bound = (rc.range >> PROB_BITS) * p;
    uint32_t* const next = tree_child(base, prob);
    if (result) {
        decide_in_arms(
            rc, prob, p, bound, [&]() LZMA_INLINE_LAMBDA { prob = next; },
            [&]() LZMA_INLINE_LAMBDA { prob = next + 1; *result += place; });
    } else {
        const uint32_t after_one = p - (p >> PROB_MOVE_BITS);
        const int32_t gap = prob_gap(p);
        if (rc.code < bound) {
            rc.range = bound;
            *prob = prob_after_zero(p, gap);
            prob = next;
        } else {
            rc.code -= bound;
            rc.range -= bound;
            *prob = after_one;
            prob = next + 1;
        }
    }
    p = *prob;
    return true;
}

// Tree bits, most significant first, from the root until the node reaches
// limit, in a loop; entry base[0] is never used.
LZMA_INLINE bool decode_tree_bits(range_decoder& rc, uint32_t* base, uint32_t limit, uint32_t& m) {
    uint32_t* prob = base + 1;
    uint32_t p = *prob;
    do {
        if (!decode_tree_bit(rc, base, prob, p)) return false;
    } while (prob < base + limit);
    m = static_cast<uint32_t>(prob - base);
    return true;
}

// A tree's last bit loads no child, and decides in its arms: the value a 1
// gives is place more than a 0's.
LZMA_INLINE bool decode_last_tree_bit(range_decoder& rc, uint32_t* prob, uint32_t p,
                                      uint32_t zero_value, uint32_t place, uint32_t& value) {
    if (!range_normalize(rc)) return false;
    const uint32_t bound = (rc.range >> PROB_BITS) * p;
    decide_in_arms(
        rc, prob, p, bound, [&]() LZMA_INLINE_LAMBDA { value = zero_value; },
        [&]() LZMA_INLINE_LAMBDA { value = zero_value + place; });
    return true;
}

// An n-bit tree from its root, n a constant: the bits are laid out one
// after the other, so that no value is moved back for a next round, and each
// bit's branch has a predictor entry of its own.
LZMA_INLINE bool decode_bit_tree(range_decoder& rc, uint32_t* base, uint32_t n, uint32_t& symbol) {
    uint32_t* prob = base + 1;
    uint32_t p = *prob;
#pragma GCC unroll 6
    for (uint32_t i = 1; i < n; i++)
        if (!decode_tree_bit(rc, base, prob, p)) return false;
    const uint32_t zero_symbol =
        ((reinterpret_cast<uintptr_t>(prob) - reinterpret_cast<uintptr_t>(base)) >> 1) - (1u << n);
    return decode_last_tree_bit(rc, prob, p, zero_symbol, 1, symbol);
}

// Least significant bit first: the walk of a tree, each 1 adding its place
// value in its own arm (no bit value, no counter, no shift by a variable
// amount). The bits are added into value, whose low n bits are zero: the
// caller's distance, so that no register holds the symbol apart from it.
LZMA_INLINE bool decode_reverse_bit_tree(range_decoder& rc, uint32_t* base, uint32_t n,
                                         uint32_t& value) {
    const uint32_t limit = 1u << n;
    uint32_t* prob = base + 1;
    uint32_t p = *prob;
    for (uint32_t place = 1; place < limit; place <<= 1)
        if (!decode_tree_bit(rc, base, prob, p, &value, place)) return false;
    return true;
}

// The same, n a constant, laid out bit by bit as decode_bit_tree is, its
// last bit included: no moves back for a next round, no loop exit to
// mispredict.
LZMA_INLINE bool decode_reverse_bit_tree_unrolled(range_decoder& rc, uint32_t* base, uint32_t n,
                                                  uint32_t& value) {
    uint32_t* prob = base + 1;
    uint32_t p = *prob;
#pragma GCC unroll 6
    for (uint32_t i = 0; i + 1 < n; i++)
        if (!decode_tree_bit(rc, base, prob, p, &value, 1u << i)) return false;
    return decode_last_tree_bit(rc, prob, p, value, 1u << (n - 1), value);
}

// Bits of probability one half, most significant first, n from 1 to 30. The
// bit is 1 when code >= range, whatever the gap: on a damaged stream code
// can exceed the halved range by 2^31 or more, so the borrow of
// code - range does not tell. The inverted bits gather below a marker that
// reaches bit 31 with the last of them, so that the loop's test is the sign
// of that one register: no counter, and no inversion per bit. code is
// selected, a conditional move, rather than masked: one instruction less.
LZMA_INLINE bool decode_direct_bits(range_decoder& rc, uint32_t n, uint32_t& value) {
    uint32_t gathered = 1u << (31 - n);
    do {
        // About one bit in eight needs a byte: out of the loop's straight line.
        if (LZMA_UNLIKELY((rc.range >> RANGE_TOP_BITS) == 0) && !range_normalize(rc)) return false;
        rc.range >>= 1;
        const uint32_t zero = rc.code < rc.range;
        const uint32_t code_one = rc.code - rc.range;
        rc.code = zero ? rc.code : code_one;
        gathered = (gathered << 1) + zero;
    } while (static_cast<int32_t>(gathered) >= 0);
    value = ~gathered & ((1u << n) - 1);
    return true;
}

// The normalisation that a further bit would need, reduced to its test.
LZMA_INLINE bool range_decoder_finish(const range_decoder& rc) {
    return !(rc.range < RANGE_TOP && rc.in_ptr == rc.in_limit);
}

// The state is held as its row of IsMatch, 16 times its number: the row
// is added to pos_state with no shift, and the byte offset of the state's
// entry in IsRep and its neighbours is the row shifted right by 2.
enum : uint32_t { STATE_ROW = 16 };

// In rows, as the state is held. Split on the literal's own test, whether
// it follows a literal: taken where the literal begins, the compiler
// decides that test once for both, and each side is one selection.
LZMA_INLINE uint32_t state_after_literal(uint32_t s) {
    if (s < LITERAL_STATES * STATE_ROW) return s < 4 * STATE_ROW ? 0 : s - 3 * STATE_ROW;
    return s - (s < 10 * STATE_ROW ? 3 * STATE_ROW : 6 * STATE_ROW);
}
// 7 or 10 (7 ^ 13) by a mask: as a selection the compiler branches on it,
// and the branch is close to random.
LZMA_INLINE uint32_t state_after_match(uint32_t s) {
    const uint32_t before_literal = 0 - static_cast<uint32_t>(s < LITERAL_STATES * STATE_ROW);
    return 10 * STATE_ROW ^ (13 * STATE_ROW & before_literal);
}
LZMA_INLINE uint32_t state_after_rep(uint32_t s) {
    return s < LITERAL_STATES * STATE_ROW ? 8 * STATE_ROW : 11 * STATE_ROW;
}
LZMA_INLINE uint32_t state_after_short_rep(uint32_t s) {
    return s < LITERAL_STATES * STATE_ROW ? 9 * STATE_ROW : 11 * STATE_ROW;
}
// The state's entry in a section of one entry per state (IsRep and the
// three after it). The section is added last, so that it ends up in the
// load's offset: from a section's own base the compiler keeps that base in
// a stack slot.
LZMA_INLINE uint32_t* state_entry(uint32_t* probs, uint32_t section, uint32_t state_row) {
    const uintptr_t row = reinterpret_cast<uintptr_t>(probs) + (state_row >> 2);
    return reinterpret_cast<uint32_t*>(row) + section;
}

// The length symbol, 0 to 271, from a length coder. Low and Mid are trees
// of the same shape 128 entries apart: one copy of the 3-bit tree serves
// both.
LZMA_INLINE bool decode_length(range_decoder& rc, uint32_t* coder, uint32_t pos_state,
                               uint32_t& symbol) {
    // The Low tree's address is taken while Choice's multiplication runs.
    uint32_t* tree = coder + LEN_LOW + (pos_state << 3);
    uint32_t bit;
    if (!decode_bit(rc, coder + LEN_CHOICE, bit)) return false;
    uint32_t first = 0;
    if (bit != 0) {
        if (!decode_bit(rc, coder + LEN_CHOICE2, bit)) return false;
        if (bit != 0) {
            // Rare: a loop, to keep the code small.
            uint32_t m;
            if (!decode_tree_bits(rc, coder + LEN_HIGH, 0x100, m)) return false;
            symbol = 16 + m - 0x100;
            return true;
        }
        tree += LEN_MID - LEN_LOW;
        first = 8;
    }
    uint32_t part;
    if (!decode_bit_tree(rc, tree, 3, part)) return false;
    symbol = first + part;
    return true;
}

// The distance value of a simple match (END_MARKER_DISTANCE ends the stream).
LZMA_INLINE bool decode_distance(range_decoder& rc, uint32_t* probs, uint32_t len_symbol,
                                 uint32_t& distance) {
    uint32_t tree = len_symbol < 4 ? len_symbol : 3;
    uint32_t slot;
    if (!decode_bit_tree(rc, probs + POS_SLOT + (tree << 6), 6, slot)) return false;
    if (slot < 4) {
        distance = slot;
        return true;
    }
    uint32_t n = (slot >> 1) - 1;
    uint32_t base = (2 | (slot & 1)) << n;
    // Align, which every distance of 2^7 and more takes, is laid out bit by
    // bit; the slots' own trees, of 1 to 5 bits, share one loop.
    if (slot >= 14) {
        uint32_t middle;
        if (!decode_direct_bits(rc, n - 4, middle)) return false;
        base += middle << 4;
        if (!decode_reverse_bit_tree_unrolled(rc, probs + ALIGN, 4, base)) return false;
    } else {
        if (!decode_reverse_bit_tree(rc, probs + SPEC_POS + base - slot - 1, n, base)) return false;
    }
    distance = base;
    return true;
}

// Everything a run of the decoder works on, in one place for the packet
// steps below. Its address never leaves lzma_decode and the steps, which are
// all expanded into it, so the compiler keeps every field in a register, as
// it would separate locals: the board's code is the same either way.
struct decoder {
    range_decoder rc;
    uint32_t* probs;
    uint8_t* out;
    uint8_t* end;  // out + out_size
    // pos + pos_bias has the low four bits of now_pos, all that pos_state
    // and the literal coder take of it. The bias is 0 on the board, whose
    // kernel image starts on a 64 KiB boundary; a host buffer may start
    // anywhere.
    uint32_t pos_bias;
    uint32_t pos_mask;
    // The coder's offset in bytes is ((now_pos << 8) | prev_byte) with the
    // lp position bits and the byte's lc high bits kept, shifted left by
    // 2 + lc, times 3: the index times 0x300 entries of 4 bytes.
    uint32_t literal_mask;
    uint32_t literal_shift;
    // Named entries of an array rather than four variables: the board's
    // register allocation comes out better in this shape (about 0.1
    // instructions per byte fewer on machine code).
    uint32_t reps[4];
    uint32_t state;  // in rows of IsMatch: STATE_ROW times the state's number
    uint32_t prev_byte;
    // Where the next byte goes, out + now_pos: a literal and a copy write
    // there with no address to build, and the loop ends when it reaches end.
    uint8_t* pos;
};

// now_pos as far as its low four bits.
LZMA_INLINE uint32_t low_pos(const decoder& d) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d.pos)) + d.pos_bias;
}

// A literal packet, written out.
LZMA_INLINE bool decode_literal(decoder& d) {
    // The lp low bits of now_pos above the lc high bits of the previous byte
    // select its coder.
    const uint32_t offset = (((low_pos(d) << 8) | d.prev_byte) & d.literal_mask) << d.literal_shift;
    uint32_t* const coder = reinterpret_cast<uint32_t*>(
        reinterpret_cast<uintptr_t>(d.probs + LITERAL) + offset + (offset << 1));
    // The next state now, while the state's tests select the literal's kind.
    const uint32_t next_state = state_after_literal(d.state);
    // After a match the literal is decoded against the byte at rep0: while
    // its bits agree with that byte's, on entry 0x100 + 0x100 * match bit +
    // symbol; from the first bit that differs on entry symbol, as a literal
    // on its own. The eight bits are laid out one after the other.
    // The bits on their own step as tree bits do.
    uint32_t symbol = 1;
    bool matched = d.state >= LITERAL_STATES * STATE_ROW;
    uint8_t* const dst = d.pos;
    const uint32_t match_byte = matched ? *(dst - d.reps[0]) : 0;
    uint32_t* prob = coder + symbol;
    uint32_t p = *prob;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; i++) {
        if (matched) {
            const uint32_t match_bit = (match_byte >> (7 - i)) & 1;
            uint32_t* const mprob = prob + 0x100 + (match_bit << 8);
            uint32_t bit;
            if (!decode_match_bit(d.rc, mprob, coder, prob, bit)) return false;
            matched = bit == match_bit;
            if (!matched) p = *prob;
        } else {
            if (!decode_tree_bit(d.rc, coder, prob, p)) return false;
        }
    }
    // Either way prob ends on the symbol's entry.
    symbol = static_cast<uint32_t>(prob - coder);
    d.prev_byte = symbol & 0xFF;
    *dst = static_cast<uint8_t>(d.prev_byte);
    d.pos++;
    d.state = next_state;
    return true;
}

// A short rep: one byte at rep0.
LZMA_INLINE void write_short_rep(decoder& d) {
    d.prev_byte = *(d.pos - d.reps[0]);
    *d.pos++ = static_cast<uint8_t>(d.prev_byte);
    d.state = state_after_short_rep(d.state);
}

// A simple match's distance, in front of the three newest before it.
LZMA_INLINE void push_distance(decoder& d, uint32_t distance) {
    d.reps[3] = d.reps[2];
    d.reps[2] = d.reps[1];
    d.reps[1] = d.reps[0];
    d.reps[0] = distance + 1;
    d.state = state_after_match(d.state);
}

// The match's bytes, from rep0 back.
LZMA_INLINE void copy_match(decoder& d, uint32_t len_symbol) {
    // Byte by byte, ascending: a match longer than its distance repeats
    // what it has just written. A match past out_size is cut there.
    uint32_t len = len_symbol + 2;
    const uint32_t room = static_cast<uint32_t>(d.end - d.pos);
    if (len > room) len = room;
    uint8_t* dst = d.pos;
    const uint32_t distance = d.reps[0];
    d.pos += len;
    // Two bytes a round, each still read after the one before it has been
    // written (distance 1 reads the byte just stored): half the loop
    // overhead on the board.
    if (len & 1) {
        *dst = *(dst - distance);
        dst++;
    }
    for (uint8_t* const end = d.pos; dst != end; dst += 2) {
        const uint8_t* const src = dst - distance;
        dst[0] = src[0];
        dst[1] = src[1];
    }
    d.prev_byte = dst[-1];
}

// Decodes in[0..in_length) into out, at most out_size bytes, with the
// probability table at probs (prob_table_count(lc, lp) entries, filled here).
// Never reads at or past in + in_length.
LZMA_INLINE decode_result lzma_decode(const uint8_t* in, uint32_t in_length, uint8_t* out,
                                      uint32_t out_size, uint32_t* probs, uint32_t lc,
                                      uint32_t lp, uint32_t pb) {
    decoder d;
    d.probs = probs;
    d.out = out;
    d.end = out + out_size;
    d.pos_bias = (0 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out))) & 15;
    d.pos_mask = (1u << pb) - 1;
    d.literal_mask = (((1u << lp) - 1) << 8) | (0xFF & ~((0x100u >> lc) - 1));
    d.literal_shift = 2 + lc;

    // Filled before the first stream byte is looked at.
    const uint32_t count = prob_table_count(lc, lp);
    for (uint32_t i = 0; i < count; i++) probs[i] = PROB_INIT;

    if (!range_decoder_init(d.rc, in, in_length)) return decode_data_error;

    d.reps[0] = d.reps[1] = d.reps[2] = d.reps[3] = 1;
    d.state = 0;
    d.prev_byte = 0;
    d.pos = out;

    // The packet kinds in the order of their decisions. The data errors of
    // the short rep and of the copy are tested here, not in their steps, and
    // the rep choice is written out here: a step that reports a failure of
    // its own, other than its decisions', gives the compiler another guess
    // at how often the error paths run, and the board's code comes out
    // different and slower (a rep choice step: 0.04 instructions and 0.1
    // estimated cycles per byte more). For the same reason these two tests
    // and the end marker's say that they are unlikely: with that estimate
    // the board's code comes out faster.
    while (d.pos != d.end) {
        const uint32_t pos_state = low_pos(d) & d.pos_mask;
        uint32_t bit;

        if (!decode_bit(d.rc, probs + IS_MATCH + d.state + pos_state, bit))
            return decode_data_error;
        if (bit == 0) {
            if (!decode_literal(d)) return decode_data_error;
            continue;
        }

        if (!decode_bit(d.rc, state_entry(probs, IS_REP, d.state), bit)) return decode_data_error;
        const bool simple_match = bit == 0;
        uint32_t* len_coder = probs + LEN_CODER;
        if (!simple_match) {
            len_coder = probs + REP_LEN_CODER;
            if (!decode_bit(d.rc, state_entry(probs, IS_REP_G0, d.state), bit))
                return decode_data_error;
            if (bit == 0) {
                if (!decode_bit(d.rc, probs + IS_REP0_LONG + d.state + pos_state, bit))
                    return decode_data_error;
                if (bit == 0) {
                    if (LZMA_UNLIKELY(d.pos == d.out)) return decode_data_error;
                    write_short_rep(d);
                    continue;
                }
                // Long rep0: the distances stay as they are.
            } else {
                // The distance used moves to the front; the others keep their order.
                uint32_t* const reps = d.reps;
                uint32_t distance;
                if (!decode_bit(d.rc, state_entry(probs, IS_REP_G1, d.state), bit))
                    return decode_data_error;
                if (bit == 0) {
                    distance = reps[1];
                } else {
                    if (!decode_bit(d.rc, state_entry(probs, IS_REP_G2, d.state), bit))
                        return decode_data_error;
                    if (bit == 0) {
                        distance = reps[2];
                    } else {
                        distance = reps[3];
                        reps[3] = reps[2];
                    }
                    reps[2] = reps[1];
                }
                reps[1] = reps[0];
                reps[0] = distance;
            }
        }

        // One length coder's code serves both kinds of match.
        uint32_t len_symbol;
        if (!decode_length(d.rc, len_coder, pos_state, len_symbol)) return decode_data_error;

        if (simple_match) {
            uint32_t distance;
            if (!decode_distance(d.rc, probs, len_symbol, distance)) return decode_data_error;
            if (LZMA_UNLIKELY(distance == END_MARKER_DISTANCE)) break;
            push_distance(d, distance);
        } else {
            d.state = state_after_rep(d.state);
        }

        // Nothing before the kernel image's first byte can be referred to.
        if (LZMA_UNLIKELY(static_cast<uint32_t>(d.pos - d.out) < d.reps[0]))
            return decode_data_error;
        copy_match(d, len_symbol);
    }

    return range_decoder_finish(d.rc) ? decode_success : decode_data_error;
}

}  // namespace lzma

#endif
