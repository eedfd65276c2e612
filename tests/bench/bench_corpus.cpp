// bench_corpus KIND OUT BYTES PAYLOAD: writes one of the benchmark's corpora,
// the same bytes decode_bench decodes for that kind and limit: kernel-like
// (code, read-only data and data of the MIPS shared objects) or libraries
// (the MIPS libraries whole); and PAYLOAD, the corpus compressed as the image
// build compresses a kernel. The payload is made here rather than by
// mkpayload because the libraries corpus starts with an ELF header, which
// mkpayload rightly refuses as a kernel.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/harness/corpus.h"
#include "tools/mkpayload/payload_builder.h"

namespace {

bool write(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    if (out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) && out.flush())
        return true;
    std::fprintf(stderr, "bench_corpus: %s: cannot be written\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_corpus KIND OUT BYTES PAYLOAD\n");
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
    std::vector<uint8_t> payload;
    std::string error;
    if (!mkpayload::build_payload(bytes, payload, error)) {
        std::fprintf(stderr, "bench_corpus: %s\n", error.c_str());
        return 1;
    }
    return write(argv[2], bytes) && write(argv[4], payload) ? 0 : 1;
}
