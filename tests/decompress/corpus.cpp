/*
 * Produces test inputs that compress differently: noise, long runs, word text and machine code
 * from installed libraries. The generated kinds draw on one xorshift step whose state is local to
 * each call, so equal arguments give equal bytes. The machine code instead depends on what the
 * directory holds and may be shorter than asked.
 */
#include "tests/decompress/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corpus {

static uint32_t next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // Xorshift never leaves a zero state, so the low bit is set; seeds 2 and 3 therefore give the
    // same bytes.
    uint32_t s = seed | 1;
    for (auto& b : v) b = static_cast<uint8_t>(next(s) >> 24);
    return v;
}

std::vector<uint8_t> runs(std::size_t n) {
    std::vector<uint8_t> v;
    uint32_t s = 12345;
    while (v.size() < n) {
        uint8_t value = "\x00\xff\x41\x90"[next(s) % 4];
        std::size_t len = 1 + next(s) % 5000;
        // The last run is cut so that the result has exactly n bytes.
        v.insert(v.end(), std::min(len, n - v.size()), value);
        if (v.size() < n) v.push_back(static_cast<uint8_t>(next(s)));
    }
    return v;
}

std::vector<uint8_t> text(std::size_t n, uint32_t seed) {
    static const char* const words[] = {
        "the", "loader", "moves", "itself", "to", "its", "link", "address", "and", "then",
        "decompresses", "kernel", "image", "into", "memory", "before", "jumping", "with",
        "registers", "intact", "a", "board", "boots", "from", "flash", "serial", "console"};
    std::vector<uint8_t> v;
    uint32_t s = seed | 1;
    while (v.size() < n) {
        const char* w = words[next(s) % (sizeof words / sizeof words[0])];
        while (*w && v.size() < n) v.push_back(static_cast<uint8_t>(*w++));
        if (v.size() < n) v.push_back(next(s) % 11 == 0 ? '\n' : ' ');
    }
    return v;
}

std::vector<uint8_t> mips_code(std::size_t n, const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    // With ec passed, a directory that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // Searching for .so anywhere also accepts versioned names such as libx.so.6.
        bool library = name.find(".so") != std::string::npos ||
                       (name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0);
        // is_regular_file follows links, so links are excluded separately; otherwise one library
        // could be read twice.
        if (library && e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> v;
    for (const auto& f : files) {
        if (v.size() >= n) break;
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        v.insert(v.end(), data.begin(), data.begin() + std::min(data.size(), n - v.size()));
    }
    return v;
}

}  // namespace corpus
