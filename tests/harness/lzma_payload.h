// Payloads made with liblzma, and liblzma's decoder as the oracle.
//
// A payload is the header of PAYLOAD_HEADER_SIZE bytes (properties byte,
// dictionary size, 64-bit uncompressed size, all little-endian) followed by a
// raw LZMA1 stream.
#ifndef TESTS_HARNESS_LZMA_PAYLOAD_H
#define TESTS_HARNESS_LZMA_PAYLOAD_H

#include <cstdint>
#include <vector>

#include "tools/mkpayload/payload_builder.h"

namespace lzma_payload {

struct stream_options {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;
    uint32_t dict_size = 1u << 20;
    // false: the exact size and no end marker; true: an end marker after the
    // last byte.
    bool end_marker = false;
};

using mkpayload::properties_byte;

std::vector<uint8_t> header(uint8_t properties, uint32_t dict_size, uint64_t size);

// Returns false when liblzma refuses the options (e.g. lc + lp above its limit).
bool compress(const std::vector<uint8_t>& input, const stream_options& options,
              std::vector<uint8_t>& stream);

// Header + stream for input.
std::vector<uint8_t> make_payload(const std::vector<uint8_t>& input, const stream_options& options);

// liblzma's decoder on a raw stream: size bytes expected, or (end_marker)
// the stream's own end. Returns false when liblzma reports an error.
bool oracle_decompress(const std::vector<uint8_t>& stream, const stream_options& options,
                       uint64_t size, std::vector<uint8_t>& output);

}  // namespace lzma_payload

#endif
