// bench_corpus KIND OUT BYTES: writes one of the benchmark's corpora, the
// same bytes decode_bench decodes for that kind and limit: kernel-like
// (code, read-only data and data of the MIPS shared objects) or libraries
// (the MIPS libraries whole).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/decompress/corpus.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_corpus KIND OUT BYTES\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(argv[3], &end, 0);
    if (*end != '\0' || limit == 0) {
        std::fprintf(stderr, "bench_corpus: bad size '%s'\n", argv[3]);
        return 2;
    }
    const auto maker = corpus::bench_corpus(argv[1]);
    if (!maker) {
        std::fprintf(stderr, "bench_corpus: unknown kind '%s'\n", argv[1]);
        return 2;
    }
    const std::vector<uint8_t> bytes = maker(limit, corpus::kMipsLibraries);
    if (bytes.empty()) {
        std::fprintf(stderr, "bench_corpus: nothing found in %s\n", corpus::kMipsLibraries);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) || !out.flush()) {
        std::fprintf(stderr, "bench_corpus: %s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
