// Decodes one kernel-sized payload of real MIPS machine code with the
// loader's decoder and with liblzma's, and prints both throughputs.
//
// The payload is made as the image build makes it: lc 1, lp 2, pb 2, an
// 8 MiB dictionary, the exact size and no end marker.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decompress/lzma_decoder.h"
#include "tests/decompress/corpus.h"
#include "tests/decompress/lzma_payload.h"

namespace {

constexpr std::size_t kCorpusLimit = 16u << 20;
constexpr int kRounds = 7;

using clock_type = std::chrono::steady_clock;

template <typename F>
double best_seconds(F&& run) {
    double best = 1e30;
    for (int i = 0; i < kRounds; i++) {
        auto t0 = clock_type::now();
        run();
        auto t1 = clock_type::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

bool liblzma_decode(const std::vector<uint8_t>& stream, const lzma_payload::stream_options& o,
                    std::vector<uint8_t>& out) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.dict_size = o.dict_size;
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<uint32_t>(out.size());
    opt.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return false;
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    lzma_end(&strm);
    return ret == LZMA_STREAM_END && strm.avail_out == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t limit = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : kCorpusLimit;
    std::vector<uint8_t> input = corpus::mips_code(limit);
    if (input.empty()) {
        std::fprintf(stderr, "decode_bench: no MIPS libraries found\n");
        return 1;
    }
    lzma_payload::stream_options o;
    o.lc = 1;
    o.lp = 2;
    o.pb = 2;
    o.dict_size = 8u << 20;
    std::vector<uint8_t> stream;
    if (!lzma_payload::compress(input, o, stream)) {
        std::fprintf(stderr, "decode_bench: liblzma refused to compress\n");
        return 1;
    }
    const uint32_t size = static_cast<uint32_t>(input.size());
    std::printf("payload: %zu bytes of MIPS machine code, %zu compressed (lc 1, lp 2, pb 2, 8 MiB dictionary)\n",
                input.size(), stream.size());

    std::vector<uint8_t> ours(size), theirs(size);
    std::vector<uint32_t> table(lzma::prob_table_count(o.lc, o.lp));
    bool ours_ok = true, theirs_ok = true;

    double t_ours = best_seconds([&] {
        ours_ok &= lzma::lzma_decode(stream.data(), static_cast<uint32_t>(stream.size()), ours.data(),
                                     size, table.data(), o.lc, o.lp, o.pb) == decode_success;
    });
    double t_theirs = best_seconds([&] { theirs_ok &= liblzma_decode(stream, o, theirs); });

    if (!ours_ok || ours != input) {
        std::fprintf(stderr, "decode_bench: the loader's decoder gave wrong output\n");
        return 1;
    }
    if (!theirs_ok || theirs != input) {
        std::fprintf(stderr, "decode_bench: liblzma gave wrong output\n");
        return 1;
    }
    const double mb = size / 1e6;
    std::printf("loader decoder: %8.1f MB/s (%.1f ms, best of %d)\n", mb / t_ours, t_ours * 1e3, kRounds);
    std::printf("liblzma:        %8.1f MB/s (%.1f ms, best of %d)\n", mb / t_theirs, t_theirs * 1e3, kRounds);
    std::printf("ratio (loader / liblzma): %.3f\n", t_theirs / t_ours);
    return 0;
}
