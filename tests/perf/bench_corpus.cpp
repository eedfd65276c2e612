// bench_corpus OUT BYTES: writes the benchmark's kernel-sized corpus of real
// MIPS machine code, the same bytes decode_bench decodes for that limit.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/decompress/corpus.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_corpus OUT BYTES\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(argv[2], &end, 0);
    if (*end != '\0' || limit == 0) {
        std::fprintf(stderr, "bench_corpus: bad size '%s'\n", argv[2]);
        return 2;
    }
    const std::vector<uint8_t> bytes = corpus::mips_code(limit);
    if (bytes.empty()) {
        std::fprintf(stderr, "bench_corpus: no MIPS libraries found\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) || !out.flush()) {
        std::fprintf(stderr, "bench_corpus: %s: cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
