// Builds the loader's payload from a raw kernel image: the header
// (properties byte, dictionary size, 64-bit uncompressed size, all
// little-endian) followed by a raw LZMA1 stream of exactly that many bytes
// with no end marker. Its size is PAYLOAD_HEADER_SIZE (boot/memory_map.h).
#ifndef TOOLS_MKPAYLOAD_PAYLOAD_BUILDER_H
#define TOOLS_MKPAYLOAD_PAYLOAD_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "boot/memory_map.h"

namespace mkpayload {

// The settings every loader payload is made with.
constexpr uint32_t PAYLOAD_LC = 1;
constexpr uint32_t PAYLOAD_LP = 2;
constexpr uint32_t PAYLOAD_PB = 2;
constexpr uint32_t PAYLOAD_DICT_SIZE = 8u << 20;

constexpr uint8_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
    return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc);
}

// Compresses `kernel` into `payload`. Returns false with a message in
// `error` when liblzma refuses; size limits are the caller's to check.
bool build_payload(const std::vector<uint8_t>& kernel, std::vector<uint8_t>& payload,
                   std::string& error);

}  // namespace mkpayload

#endif
