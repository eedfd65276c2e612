// A second LZMA decoder, for tests only: plain and slow, written apart from
// the loader's (it shares no code with decompress/), so that the loader's
// decoder can be held against it on any input, damaged or not.
#ifndef TESTS_REFERENCE_REFERENCE_DECODER_H
#define TESTS_REFERENCE_REFERENCE_DECODER_H

#include <cstdint>

namespace reference {

struct outcome {
    bool success;     // false: a data error
    uint32_t now_pos; // bytes written
    bool end_marker;  // decoding ended at an end marker
};

// Entries of the probability table for lc and lp.
uint32_t table_entries(uint32_t lc, uint32_t lp);

// Decodes stream[0..length) into out (kernel_size bytes at most), with the
// table at table (table_entries(lc, lp) entries, filled here). Bytes of out
// that are not written keep what they held.
outcome decode(const uint8_t* stream, uint32_t length, uint8_t* out, uint32_t kernel_size,
               uint32_t* table, uint32_t lc, uint32_t lp, uint32_t pb);

}  // namespace reference

#endif
