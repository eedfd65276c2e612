/*
 * Wraps liblzma's raw encoder and decoder, with the stream's parameters taken from stream_options.
 * Both directions build their filter options in one helper and pump data through one loop, and
 * they release the liblzma state whether or not coding succeeded. A payload is a header followed
 * by the encoder's output. The raw stream does not carry its own parameters, so decoding needs the
 * same options as encoding.
 */
#include "tests/harness/lzma_payload.h"

#include <lzma.h>

#include <stdexcept>

namespace lzma_payload {

std::vector<uint8_t> header(uint8_t properties, uint32_t dict_size, uint64_t size) {
    std::vector<uint8_t> h;
    h.push_back(properties);
    // Low byte first: 0x00100000 is written as 00 00 10 00.
    for (int i = 0; i < 4; i++) h.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
    for (int i = 0; i < 8; i++) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return h;
}

static lzma_options_lzma lzma_options(const stream_options& o, uint64_t size) {
    lzma_options_lzma opt;
    // The preset fills the fields not set below; a true result means failure.
    if (lzma_lzma_preset(&opt, 6)) throw std::runtime_error("lzma preset");
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.dict_size = o.dict_size;
    opt.ext_flags = 0;
    // The LZMA1EXT filter reads the size from these halves. All ones in both means the size is
    // unknown.
    opt.ext_size_low = static_cast<uint32_t>(size);
    opt.ext_size_high = static_cast<uint32_t>(size >> 32);
    return opt;
}

// All the input is handed over at once, so LZMA_FINISH is right from the first call. The output
// goes through a 64 KiB chunk, as its length is not known beforehand.
static bool run(lzma_stream& strm, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    strm.next_in = in.data();
    strm.avail_in = in.size();
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        strm.next_out = chunk.data();
        strm.avail_out = chunk.size();
        lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
        // Appended before ret is examined, so bytes produced by the final or failing call are
        // kept.
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - strm.avail_out));
        if (ret == LZMA_STREAM_END) return true;
        if (ret != LZMA_OK) return false;
        // No progress with input left to give: a truncated stream.
        if (strm.avail_out == chunk.size() && strm.avail_in == 0) return false;
    }
}

bool compress(const std::vector<uint8_t>& input, const stream_options& o,
              std::vector<uint8_t>& stream) {
    lzma_options_lzma opt = lzma_options(o, input.size());
    // Plain LZMA1 writes an end marker, while LZMA1EXT with no flags relies on the size.
    lzma_filter filters[2] = {
        {o.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) return false;
    stream.clear();
    bool ok = run(strm, input, stream);
    lzma_end(&strm);
    return ok;
}

std::vector<uint8_t> make_payload(const std::vector<uint8_t>& input, const stream_options& o) {
    std::vector<uint8_t> stream;
    if (!compress(input, o, stream)) throw std::runtime_error("liblzma refused the options");
    // The header has the true size even when the stream also has an end marker.
    std::vector<uint8_t> payload = header(properties_byte(o.lc, o.lp, o.pb), o.dict_size, input.size());
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

bool oracle_decompress(const std::vector<uint8_t>& stream, const stream_options& o, uint64_t size,
                       std::vector<uint8_t>& output) {
    lzma_options_lzma opt = lzma_options(o, o.end_marker ? UINT64_MAX : size);
    // With the size unknown, the marker is what tells the decoder to stop.
    if (o.end_marker) opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return false;
    output.clear();
    bool ok = run(strm, stream, output);
    lzma_end(&strm);
    return ok;
}

}  // namespace lzma_payload
