// decode_bench [BYTES [KIND]]: decodes one kernel-sized payload of real MIPS
// code and data with the loader's decoder and with liblzma's, and prints
// both throughputs. KIND is a corpus of corpus::bench_corpus, libraries
// unless given.
//
// The payload is made as the image build makes it: lc 1, lp 2, pb 2, an
// 8 MiB dictionary, the exact size and no end marker.
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "decompress/lzma_decoder.h"
#include "tests/harness/corpus.h"
#include "tests/harness/lzma_payload.h"

namespace {

constexpr std::size_t kCorpusLimit = 16u << 20;
constexpr int kRounds = 11;

// The thread's own processor time: on a loaded machine the time this thread
// waited for a processor is not counted.
double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

template <typename F>
double timed(F&& run) {
    const double t0 = cpu_seconds();
    run();
    return cpu_seconds() - t0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    const char* kind = argc > 2 ? argv[2] : "libraries";
    const auto maker = corpus::bench_corpus(kind);
    if (!maker) {
        std::fprintf(stderr, "decode_bench: unknown corpus '%s'\n", kind);
        return 2;
    }
    std::vector<uint8_t> input = maker(limit, corpus::kMipsLibraries);
    if (input.empty()) {
        std::fprintf(stderr, "decode_bench: nothing found in %s\n", corpus::kMipsLibraries);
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
    std::printf("payload: %zu bytes of the %s corpus, %zu compressed (lc 1, lp 2, pb 2, 8 MiB dictionary)\n",
                input.size(), kind, stream.size());

    std::vector<uint8_t> ours(size), theirs(size);
    std::vector<uint32_t> table(lzma::prob_table_count(o.lc, o.lp));
    bool ours_ok = true, theirs_ok = true;
    auto run_ours = [&] {
        ours_ok &= lzma::lzma_decode(stream.data(), static_cast<uint32_t>(stream.size()), ours.data(),
                                     size, table.data(), o.lc, o.lp, o.pb) == decode_success;
    };
    auto run_theirs = [&] { theirs_ok &= liblzma_decode(stream, o, theirs); };

    // The two decoders take turns, each starting every other round, so that a
    // change of machine load falls on both; each round gives one ratio.
    run_ours();
    run_theirs();
    std::vector<double> t_ours, t_theirs, ratios;
    for (int i = 0; i < kRounds; i++) {
        double a, b;
        if (i % 2 == 0) {
            a = timed(run_ours);
            b = timed(run_theirs);
        } else {
            b = timed(run_theirs);
            a = timed(run_ours);
        }
        t_ours.push_back(a);
        t_theirs.push_back(b);
        ratios.push_back(b / a);
    }

    if (!ours_ok || ours != input) {
        std::fprintf(stderr, "decode_bench: the loader's decoder gave wrong output\n");
        return 1;
    }
    if (!theirs_ok || theirs != input) {
        std::fprintf(stderr, "decode_bench: liblzma gave wrong output\n");
        return 1;
    }
    const double mb = size / 1e6;
    const double m_ours = median(t_ours), m_theirs = median(t_theirs);
    std::printf("loader decoder: %8.1f MB/s (%.1f ms, median of %d)\n", mb / m_ours, m_ours * 1e3, kRounds);
    std::printf("liblzma:        %8.1f MB/s (%.1f ms, median of %d)\n", mb / m_theirs, m_theirs * 1e3, kRounds);
    std::printf("ratio (loader / liblzma): %.3f\n", median(ratios));
    return 0;
}
