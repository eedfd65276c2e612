/*
 * Compresses a kernel image held in memory with liblzma's raw encoder, which writes no header, and
 * puts the header in front by hand. The same constants go to the encoder and into the header, and
 * they must agree or a reader of the header would decode the stream wrongly. The payload is usable
 * only when the result is true: a failure while compressing leaves a partial one.
 */
#include "tools/mkpayload/payload_builder.h"

#include <lzma.h>

namespace mkpayload {

namespace {

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool build_payload(const std::vector<uint8_t>& kernel, std::vector<uint8_t>& payload,
                   std::string& error) {
    lzma_options_lzma options;
    // Returns true on failure. The preset fills in all the options, so the settings below must
    // come after it.
    if (lzma_lzma_preset(&options, 9)) {
        error = "liblzma has no preset 9";
        return false;
    }
    options.dict_size = PAYLOAD_DICT_SIZE;
    options.lc = PAYLOAD_LC;
    options.lp = PAYLOAD_LP;
    options.pb = PAYLOAD_PB;
    // The exact size goes into the header, so the stream needs no end marker:
    // the loader stops after that many bytes.
    options.ext_flags = 0;
    options.ext_size_low = static_cast<uint32_t>(kernel.size());
    options.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(kernel.size()) >> 32);

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_encoder(&strm, filters);
    if (ret != LZMA_OK) {
        error = "liblzma cannot set up the LZMA1 encoder (error " + std::to_string(ret) + ")";
        return false;
    }

    payload.clear();
    payload.push_back(properties_byte(PAYLOAD_LC, PAYLOAD_LP, PAYLOAD_PB));
    put_le(payload, PAYLOAD_DICT_SIZE, 4);
    put_le(payload, kernel.size(), 8);
    static_assert(1 + 4 + 8 == PAYLOAD_HEADER_SIZE, "properties, dictionary size, uncompressed size");

    std::vector<uint8_t> chunk(1 << 16);
    strm.next_in = kernel.data();
    strm.avail_in = kernel.size();
    do {
        strm.next_out = chunk.data();
        strm.avail_out = chunk.size();
        // All input is supplied at once, so LZMA_FINISH is right from the first call, and LZMA_OK
        // only means the chunk needs emptying.
        ret = lzma_code(&strm, LZMA_FINISH);
        // Appended before the loop test, because the call that ends the stream usually delivers
        // bytes too.
        payload.insert(payload.end(), chunk.data(), chunk.data() + (chunk.size() - strm.avail_out));
    } while (ret == LZMA_OK);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) {
        error = "liblzma failed to compress (error " + std::to_string(ret) + ")";
        return false;
    }
    return true;
}

}  // namespace mkpayload
