/*
 * Makes test inputs of a requested length, either generated from a small pseudo-random generator
 * or gathered from library files in a directory. The generated kinds give the same bytes for the
 * same arguments. The gathered kinds list files in sorted order, read them whole and append until
 * n bytes are there, so they can come out shorter than n. One of them takes the files as they are;
 * the other first parses each as an ELF and picks sections by name.
 */
#include "tests/harness/corpus.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corpus {

// A xorshift step. A state of zero would stay zero for ever, so callers start from a nonzero one.
static uint32_t next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // Setting the low bit keeps the state off zero; seeds 4 and 5 therefore give the same bytes.
    uint32_t s = seed | 1;
    for (auto& b : v) b = static_cast<uint8_t>(next(s) >> 24);
    return v;
}

std::vector<uint8_t> runs(std::size_t n) {
    std::vector<uint8_t> v;
    uint32_t s = 12345;
    while (v.size() < n) {
        // The zero byte is an ordinary entry here, since the index is 0 to 3 and nothing looks for
        // a terminator.
        uint8_t value = "\x00\xff\x41\x90"[next(s) % 4];
        std::size_t len = 1 + next(s) % 5000;
        // The last run is cut to what is left, so the result is exactly n bytes long.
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
        // About one separator in eleven is a newline. The size test matters because the word may
        // have just filled v.
        if (v.size() < n) v.push_back(next(s) % 11 == 0 ? '\n' : ' ');
    }
    return v;
}

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The regular files of dir (no symbolic links) that keep, in name order.
template <typename Keep>
std::vector<fs::path> files_in(const std::string& dir, Keep keep) {
    std::vector<fs::path> files;
    // With an error code, a directory that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && !e.is_symlink() && keep(e.path().filename().string())) files.push_back(e.path());
    // Directory order is unspecified; sorting makes the corpus repeatable for the same files.
    std::sort(files.begin(), files.end());
    return files;
}

void append(std::vector<uint8_t>& v, const uint8_t* p, std::size_t len, std::size_t n) {
    // Without the size test, n - v.size() would wrap once v is longer than n.
    if (v.size() < n) v.insert(v.end(), p, p + std::min(len, n - v.size()));
}

// Reads a big-endian number of up to four bytes: 0x12 0x34 gives 0x1234. It does no bounds check,
// so callers test the range first.
uint32_t be(const std::vector<uint8_t>& f, std::size_t at, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) v = v << 8 | f[at + i];
    return v;
}

struct Section {
    std::string name;
    uint32_t offset, size;
};

// The sections with file contents of a 32-bit big-endian ELF shared object;
// empty for anything else.
std::vector<Section> shared_object_sections(const std::vector<uint8_t>& f) {
    constexpr uint32_t kShtNobits = 8;
    std::vector<Section> out;
    // The size test comes first because the fixed ELF header takes 52 bytes. Then come the magic,
    // class 1 (32-bit), data 2 (big-endian) and type 3 (shared object).
    if (f.size() < 52 || f[0] != 0x7f || f[1] != 'E' || f[2] != 'L' || f[3] != 'F' || f[4] != 1 || f[5] != 2 ||
        be(f, 16, 2) != 3)
        return out;
    const uint32_t shoff = be(f, 32, 4), shentsize = be(f, 46, 2), shnum = be(f, 48, 2), shstrndx = be(f, 50, 2);
    // The sums are 64-bit so that large fields cannot wrap past the test. An entry of at least 40
    // bytes keeps the field reads below inside the file.
    if (shentsize < 40 || shstrndx >= shnum || uint64_t(shoff) + uint64_t(shnum) * shentsize > f.size()) return out;
    auto header = [&](uint32_t i) { return std::size_t(shoff) + std::size_t(i) * shentsize; };
    const uint32_t strtab = be(f, header(shstrndx) + 16, 4), strsize = be(f, header(shstrndx) + 20, 4);
    if (uint64_t(strtab) + strsize > f.size()) return out;
    // Entry 0 is the reserved null section.
    for (uint32_t i = 1; i < shnum; i++) {
        const std::size_t h = header(i);
        const uint32_t name = be(f, h, 4), type = be(f, h + 4, 4), offset = be(f, h + 16, 4), size = be(f, h + 20, 4);
        // A NOBITS section such as .bss has a size but no bytes in the file. One bad section is
        // skipped and the rest are kept.
        if (type == kShtNobits || name >= strsize || uint64_t(offset) + size > f.size()) continue;
        const char* p = reinterpret_cast<const char*>(&f[strtab + name]);
        // strnlen stops at the end of the string table when a name has no terminator.
        out.push_back({std::string(p, strnlen(p, strsize - name)), offset, size});
    }
    return out;
}

}  // namespace

std::vector<uint8_t> mips_code(std::size_t n, const std::string& dir) {
    const auto files = files_in(dir, [](const std::string& name) {
        // ".so" may stand anywhere, so versioned names such as libc.so.6 match too; ".a" must be
        // the ending.
        return name.find(".so") != std::string::npos ||
               (name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0);
    });
    std::vector<uint8_t> v;
    for (const auto& f : files) {
        if (v.size() >= n) break;
        const std::vector<uint8_t> data = read_file(f);
        append(v, data.data(), data.size(), n);
    }
    return v;
}

std::vector<uint8_t> kernel_like(std::size_t n, const std::string& dir) {
    struct Object {
        std::vector<uint8_t> bytes;
        std::vector<Section> sections;
    };
    std::vector<Object> objects;
    for (const auto& f : files_in(dir, [](const std::string&) { return true; })) {
        Object o{read_file(f), {}};
        o.sections = shared_object_sections(o.bytes);
        if (!o.sections.empty()) objects.push_back(std::move(o));
    }
    // The round is the outermost loop: two objects give text, text, rodata, rodata. In the last
    // round each object's .data.rel.ro comes just before its own .data.
    const std::vector<std::vector<std::string>> rounds = {{".text"}, {".rodata"}, {".data.rel.ro", ".data"}};
    std::vector<uint8_t> v;
    for (const auto& names : rounds)
        for (const auto& o : objects)
            for (const auto& name : names)
                for (const auto& s : o.sections)
                    if (s.name == name) append(v, &o.bytes[s.offset], s.size, n);
    return v;
}

// A function pointer carries no default arguments, so the caller has to pass the directory.
Maker bench_corpus(const std::string& kind) {
    if (kind == "kernel-like") return kernel_like;
    if (kind == "libraries") return mips_code;
    return nullptr;
}

}  // namespace corpus
