// prob_table_count LC LP: prints how many 32-bit entries the decoder's
// probability table has for a payload with these lc and lp, from the
// decoder's own definition, so that the memory map (tools/print-memory-map.sh)
// does not restate the formula. The count depends on the payload, so no
// symbol of the link carries it.
#include <cstdio>
#include <cstdlib>

#include "decompress/lzma_decoder.h"

namespace {

// A decimal number of at most `max`, or -1.
long parse(const char* text, long max) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return (*text && !*end && v >= 0 && v <= max) ? v : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long lc = argc == 3 ? parse(argv[1], 8) : -1;
    const long lp = argc == 3 ? parse(argv[2], 4) : -1;
    if (lc < 0 || lp < 0) {
        std::fprintf(stderr, "usage: prob_table_count LC LP (lc 0 to 8, lp 0 to 4)\n");
        return 2;
    }
    std::printf("%u\n", static_cast<unsigned>(lzma::prob_table_count(uint32_t(lc), uint32_t(lp))));
    return 0;
}
