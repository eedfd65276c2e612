/*
 * Loads a whole ELF file into memory and parses it once, during construction. parse goes from the
 * identification to the section headers, then the section names, then the symbols, each step
 * relying on the tables found before it. Its result is the error text, and an empty text is what
 * makes the file valid. Header fields are read through u32 and u16, which check bounds and
 * assemble big-endian values whatever the host's byte order.
 */
#include "tests/board/elf_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace board {

uint32_t ElfFile::u32(uint64_t at) const {
    if (!within(at, 4)) return 0;
    return uint32_t(bytes_[at]) << 24 | uint32_t(bytes_[at + 1]) << 16 | uint32_t(bytes_[at + 2]) << 8 |
           bytes_[at + 3];
}

uint16_t ElfFile::u16(uint64_t at) const {
    if (!within(at, 2)) return 0;
    return uint16_t(bytes_[at] << 8 | bytes_[at + 1]);
}

std::optional<ElfFile> ElfFile::read(const std::string& path, std::string* error) {
    ElfFile f(path);
    if (f.valid()) return f;
    if (error) *error = path + ": " + f.error();
    return std::nullopt;
}

// path_ has to be set before parse runs, since parse opens it.
ElfFile::ElfFile(const std::string& path) : path_(path) { error_ = parse(); }

// Returns what is wrong with the file, or nothing.
std::string ElfFile::parse() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return "cannot be read";
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return "cannot be read";
    const std::vector<uint8_t>& b = bytes_;
    // 52 bytes is the full 32-bit header, so the fixed fields read below, the last ending at 0x34,
    // are present. The literal is split because \x7f would otherwise take the E as another hex
    // digit.
    if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) return "not an ELF file";
    if (b[4] != 1) return "not a 32-bit ELF file";
    if (b[5] != 2) return "not a big-endian ELF file";

    const uint32_t shoff = u32(0x20);
    const uint16_t shentsize = u16(0x2E), shnum = u16(0x30), shstrndx = u16(0x32);
    // Unusable section headers are no error: the file stays valid with no sections or symbols. 40
    // bytes hold the ten words read per header; larger entries are stepped over by shentsize.
    if (shnum == 0 || shentsize < 40 || !within(shoff, uint64_t(shnum) * shentsize)) return {};
    for (unsigned i = 0; i < shnum; ++i) {
        const uint64_t at = shoff + uint64_t(i) * shentsize;
        // The name stays empty for now, because the table holding the names is itself one of these
        // sections.
        sections_.push_back({u32(at), u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20),
                             u32(at + 24), u32(at + 28), u32(at + 32), u32(at + 36), {}});
    }
    // A name runs to its NUL or to the end of its table, never past it.
    auto text = [&](const ElfSection& table, uint32_t index) {
        // Callers check first that the table lies within the file; this check then keeps the index
        // inside the table.
        if (index >= table.size) return std::string();
        const char* p = reinterpret_cast<const char*>(&b[table.offset + index]);
        return std::string(p, strnlen(p, table.size - index));
    };
    if (shstrndx < sections_.size() && within(sections_[shstrndx].offset, sections_[shstrndx].size))
        for (auto& s : sections_) s.name = text(sections_[shstrndx], s.name_index);
    for (const auto& s : sections_) {
        if (s.type != 2) continue;  // SHT_SYMTAB
        if (s.link >= sections_.size() || !within(s.offset, s.size)) return "truncated (symbol table)";
        const ElfSection& strtab = sections_[s.link];
        if (!within(strtab.offset, strtab.size)) return "truncated (string table)";
        // An entry takes 16 bytes and a partial one at the end is ignored: a size of 40 gives two
        // symbols. The 64-bit sum cannot wrap.
        for (uint64_t at = s.offset; at + 16 <= uint64_t(s.offset) + s.size; at += 16)
            symbols_.push_back({u32(at), u32(at + 4), u32(at + 8), b[at + 12], b[at + 13], u16(at + 14),
                                text(strtab, u32(at))});
    }
    return {};
}

std::optional<uint32_t> ElfFile::symbol(const std::string& name) const {
    for (const auto& s : symbols_)
        if (s.name == name) return s.value;
    return std::nullopt;
}

}  // namespace board
