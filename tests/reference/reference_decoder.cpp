// Every step in the order the decoder is defined in, one decision at a time,
// with nothing merged, reordered or kept across steps that need not be.
#include "tests/reference/reference_decoder.h"

namespace reference {

namespace {
// Sections of the table, as entry numbers. The oracle keeps its own copy of
// the layout and of the table's size on purpose: it must not share a mistake
// in the decoder's.
const uint32_t kIsMatch = 0;
// 192 = 12 states times 16 position states, the span of the section before it. The next three
// sections hold one entry for each state.
const uint32_t kIsRep = 192;
const uint32_t kIsRepG0 = 204;
const uint32_t kIsRepG1 = 216;
const uint32_t kIsRepG2 = 228;
const uint32_t kIsRep0Long = 240;
// Four trees of 64 entries, one for each capped length symbol, which end at 688.
const uint32_t kPosSlot = 432;
// 114 entries shared by slots 4 to 13, packed without gaps up to 801.
const uint32_t kSpecPos = 688;
const uint32_t kAlign = 802;
// A length coder takes 514 entries: 2 choice bits, 128 low, 128 mid and 256 high. 818 + 514 =
// 1332, and 1332 + 514 = 1846.
const uint32_t kLenCoder = 818;
const uint32_t kRepLenCoder = 1332;
const uint32_t kLiteral = 1846;
// Members of a length coder, from its first entry.
const uint32_t kChoice = 0;
const uint32_t kChoice2 = 1;
const uint32_t kLow = 2;
const uint32_t kMid = 130;
const uint32_t kHigh = 258;
}  // namespace

// Each literal coder has 768 entries: 256 for plain decoding and two sets of 256 for decoding
// against a match byte. For lc 1 and lp 2 that is 1846 + 768 * 8 = 7990.
uint32_t table_entries(uint32_t lc, uint32_t lp) { return 1846 + (768u << (lc + lp)); }

outcome decode(const uint8_t* stream, uint32_t length, uint8_t* out, uint32_t kernel_size,
               uint32_t* table, uint32_t lc, uint32_t lp, uint32_t pb) {
    // Set-up: masks, the table fill, the range decoder, the loop's variables.
    const uint32_t pos_mask = (1u << pb) - 1;
    const uint32_t literal_pos_mask = (1u << lp) - 1;
    const uint32_t count = table_entries(lc, lp);
    // 0x400 is half of 0x800, so each bit starts with even odds.
    for (uint32_t i = 0; i < count; i++) table[i] = 0x400;

    uint32_t in_ptr = 0;
    const uint32_t in_limit = length;
    uint32_t range = 0;
    uint32_t code = 0;

    // Distances are kept plus one, so 1 means the byte just written.
    uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
    uint32_t state = 0;
    uint32_t prev_byte = 0;
    uint32_t now_pos = 0;
    bool error = false;

    // Captures by reference, so the outcome reports the bytes written up to the moment of the
    // failure.
    const auto data_error = [&]() { return outcome{false, now_pos, false}; };

    // range_decoder_init
    for (int i = 0; i < 5; i++) {
        if (in_ptr == in_limit) return data_error();
        // Five bytes pass through a 32-bit code, so the first one is shifted out and has no effect
        // on decoding.
        code = (code << 8) | stream[in_ptr];
        in_ptr += 1;
    }
    range = 0xFFFFFFFF;

    // range_normalize: sets error when it needs a byte and none is left.
    const auto normalize = [&]() {
        // Runs before a bit is decoded, not after, so a byte is fetched only when another bit
        // needs it. Callers must test error after each call, because the returned 0 is also a
        // valid bit.
        if (range < 0x01000000) {
            if (in_ptr == in_limit) {
                error = true;
                return;
            }
            range = range << 8;
            code = (code << 8) | stream[in_ptr];
            in_ptr += 1;
        }
    };

    // decode_bit on entry index; 0 or 1, or error set.
    const auto decode_bit = [&](uint32_t index) -> uint32_t {
        normalize();
        if (error) return 0;
        uint32_t p = table[index];
        // With range 0xFFFFFFFF and p 0x400, bound is 0x1FFFFF * 0x400 = 0x7FFFFC00, about half
        // the range.
        const uint32_t bound = (range >> 11) * p;
        uint32_t bit;
        if (code < bound) {
            range = bound;
            // A 0 bit moves p a 32nd of the way towards 0x800, a 1 bit the same share towards 0:
            // 0x400 becomes 0x420 or 0x3E0. The truncating shift keeps p within 31 to 2017, so
            // neither bit value ever becomes impossible.
            p = p + ((0x800 - p) >> 5);
            bit = 0;
        } else {
            range = range - bound;
            code = code - bound;
            p = p - (p >> 5);
            bit = 1;
        }
        table[index] = p;
        return bit;
    };

    // m starts at 1 and serves as both the tree node and the bits so far, so entry base + 0 is not
    // used. For n = 3 and bits 1, 0, 1, m goes 1, 3, 6, 13, and 13 - 8 gives 5.
    const auto decode_bit_tree = [&](uint32_t base, uint32_t n) -> uint32_t {
        uint32_t m = 1;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t bit = decode_bit(base + m);
            if (error) return 0;
            m = 2 * m + bit;
        }
        return m - (1u << n);
    };

    // Walks the same kind of tree but takes the first bit as the lowest: bits 1, 1, 0 give 3,
    // where the forward tree would give 6.
    const auto decode_reverse_bit_tree = [&](uint32_t base, uint32_t n) -> uint32_t {
        uint32_t m = 1;
        uint32_t result = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t bit = decode_bit(base + m);
            if (error) return 0;
            m = 2 * m + bit;
            result = result | (bit << i);
        }
        return result;
    };

    // Even-odds bits that use no table entry: each halves the range, and the first one decoded is
    // the highest.
    const auto decode_direct_bits = [&](uint32_t n) -> uint32_t {
        uint32_t result = 0;
        for (uint32_t i = 0; i < n; i++) {
            normalize();
            if (error) return 0;
            range = range >> 1;
            uint32_t bit = 0;
            if (code >= range) {
                code = code - range;
                bit = 1;
            }
            result = (result << 1) | bit;
        }
        return result;
    };

    // The length symbol, 0 to 271, from the length coder at coder.
    const auto decode_length = [&](uint32_t coder, uint32_t pos_state) -> uint32_t {
        const uint32_t choice = decode_bit(coder + kChoice);
        if (error) return 0;
        if (choice == 0) return decode_bit_tree(coder + kLow + 8 * pos_state, 3);
        const uint32_t choice2 = decode_bit(coder + kChoice2);
        if (error) return 0;
        // On an error the sum is meaningless, so callers check error before they use the length.
        if (choice2 == 0) return 8 + decode_bit_tree(coder + kMid + 8 * pos_state, 3);
        return 16 + decode_bit_tree(coder + kHigh, 8);
    };

    bool end_marker = false;
    // The loop also ends as soon as the output is full, so an end marker placed after the last
    // byte is not read and end_marker stays false.
    while (now_pos < kernel_size) {
        const uint32_t pos_state = now_pos & pos_mask;

        const uint32_t is_match = decode_bit(kIsMatch + state * 16 + pos_state);
        if (error) return data_error();
        if (is_match == 0) {
            // Literal.
            const uint32_t c = ((now_pos & literal_pos_mask) << lc) + (prev_byte >> (8 - lc));
            // With lc 1, lp 2, now_pos 5 and prev_byte 0x80, c is (1 << 1) + 1 = 3 and the coder
            // starts at 1846 + 2304 = 4150.
            const uint32_t coder = kLiteral + 768 * c;
            uint32_t symbol = 1;
            // States 7 and up mean the last step was a copy. The byte at rep0 is then a hint for
            // this literal, and that copy has already shown rep0 to be within the output.
            if (state >= 7) {
                uint32_t match_byte = out[now_pos - rep0];
                for (;;) {
                    match_byte = match_byte << 1;
                    const uint32_t match_bit = (match_byte >> 8) & 1;
                    const uint32_t bit = decode_bit(coder + 0x100 + 0x100 * match_bit + symbol);
                    if (error) return data_error();
                    symbol = 2 * symbol + bit;
                    // After the first bit that differs the hint is worthless, and the plain loop
                    // below decodes the rest. If all eight bits agree, symbol has reached 0x100
                    // and that loop does nothing.
                    if (bit != match_bit) break;
                    if (symbol >= 0x100) break;
                }
            }
            while (symbol < 0x100) {
                const uint32_t bit = decode_bit(coder + symbol);
                if (error) return data_error();
                symbol = 2 * symbol + bit;
            }
            const uint32_t byte = symbol - 0x100;
            out[now_pos] = static_cast<uint8_t>(byte);
            prev_byte = byte;
            now_pos += 1;
            // Each branch lands below 7, for example 7 to 4 and 11 to 5, so the next literal is
            // decoded without a match byte.
            if (state < 4) state = 0;
            else if (state < 10) state = state - 3;
            else state = state - 6;
            continue;
        }

        const uint32_t is_rep = decode_bit(kIsRep + state);
        if (error) return data_error();
        uint32_t len_symbol;
        if (is_rep == 0) {
            // Simple match: its length, then its distance.
            len_symbol = decode_length(kLenCoder, pos_state);
            if (error) return data_error();
            // Length symbols 0, 1 and 2 have a slot tree each, and all longer ones share the
            // fourth.
            const uint32_t capped = len_symbol < 4 ? len_symbol : 3;
            const uint32_t slot = decode_bit_tree(kPosSlot + 64 * capped, 6);
            if (error) return data_error();
            uint32_t distance;
            if (slot < 4) {
                distance = slot;
            } else {
                // The slot gives the top two bits and n the number of bits below them: slot 10 has
                // n = 4 and d = 32, so it covers distances 32 to 47.
                const uint32_t n = (slot >> 1) - 1;
                const uint32_t d = (2 | (slot & 1)) << n;
                if (slot < 14) {
                    // The tree's m starts at 1, which the - 1 cancels: slot 4 uses entry 688
                    // alone, and slot 13 ends at 801, just before kAlign.
                    const uint32_t low = decode_reverse_bit_tree(kSpecPos + d - slot - 1, n);
                    if (error) return data_error();
                    distance = d + low;
                } else {
                    const uint32_t direct = decode_direct_bits(n - 4);
                    if (error) return data_error();
                    const uint32_t align = decode_reverse_bit_tree(kAlign, 4);
                    if (error) return data_error();
                    distance = d + (direct << 4) + align;
                }
            }
            // Slot 63 with all lower bits set gives 0xFFFFFFFF, which wraps to 0 here. The test
            // precedes the history update, so a marker is never taken for a distance.
            if (distance + 1 == 0) {
                end_marker = true;
                break;
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance + 1;
            state = state < 7 ? 7 : 10;
        } else {
            const uint32_t g0 = decode_bit(kIsRepG0 + state);
            if (error) return data_error();
            if (g0 == 0) {
                const uint32_t long_rep0 = decode_bit(kIsRep0Long + state * 16 + pos_state);
                if (error) return data_error();
                if (long_rep0 == 0) {
                    // Short rep.
                    if (now_pos == 0) return data_error();
                    // rep0 is 1 until a match or rep changes it, and every changed rep0 must pass
                    // the check before the copy, so with now_pos above 0 this reads bytes already
                    // written.
                    const uint8_t byte = out[now_pos - rep0];
                    out[now_pos] = byte;
                    prev_byte = byte;
                    now_pos += 1;
                    state = state < 7 ? 9 : 11;
                    continue;
                }
            } else {
                const uint32_t g1 = decode_bit(kIsRepG1 + state);
                if (error) return data_error();
                if (g1 == 0) {
                    // The chosen distance moves to the front and the ones before it shift back:
                    // from 5, 9, 2, 7, choosing rep1 gives 9, 5, 2, 7 and choosing rep3 gives 7,
                    // 5, 9, 2.
                    const uint32_t d = rep1;
                    rep1 = rep0;
                    rep0 = d;
                } else {
                    const uint32_t g2 = decode_bit(kIsRepG2 + state);
                    if (error) return data_error();
                    if (g2 == 0) {
                        const uint32_t d = rep2;
                        rep2 = rep1;
                        rep1 = rep0;
                        rep0 = d;
                    } else {
                        const uint32_t d = rep3;
                        rep3 = rep2;
                        rep2 = rep1;
                        rep1 = rep0;
                        rep0 = d;
                    }
                }
            }
            len_symbol = decode_length(kRepLenCoder, pos_state);
            if (error) return data_error();
            state = state < 7 ? 8 : 11;
        }

        // Copy.
        if (now_pos < rep0) return data_error();
        // The shortest match is two bytes, so lengths run from 2 to 273.
        uint32_t left = len_symbol + 2;
        uint8_t last = 0;
        // A match longer than the space left is cut at kernel_size and still counts as success.
        while (left > 0 && now_pos < kernel_size) {
            // One byte at a time, because source and destination may overlap: with rep0 = 1 the
            // last byte is repeated, which a block copy would not do.
            last = out[now_pos - rep0];
            out[now_pos] = last;
            now_pos += 1;
            left -= 1;
        }
        prev_byte = last;
    }

    // range_decoder_finish
    if (range < 0x01000000 && in_ptr == in_limit) return data_error();
    // Bytes left in the stream and the final value of code do not change the result.
    return outcome{true, now_pos, end_marker};
}

}  // namespace reference
