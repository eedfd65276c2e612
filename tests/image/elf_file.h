// A reader for the 32-bit big-endian ELF files the image build makes, with
// every field kept as raw as it is in the file so tests can check them.
#ifndef TESTS_IMAGE_ELF_FILE_H
#define TESTS_IMAGE_ELF_FILE_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// One section header, its ten words in file order and already converted to host byte order. name
// is an offset into the section name table, and name_text is the text found there, empty until the
// names are resolved.
struct ElfSection {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
    std::string name_text;
};

struct ElfSymbol {
    uint32_t name, value, size;
    uint8_t info, other;
    uint16_t shndx;
    std::string name_text;
};

// The constructor does all the parsing in an order the data demands: section headers first, then
// their names, then symbols, because both kinds of name are found through sections already read.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // 52 bytes is the size of an ELF32 header, so the header fields read below are all present
        // after this check.
        if (bytes_.size() < 52) return;
        for (uint32_t i = 0; i < u16(0x30); ++i) {
            const uint32_t at = u32(0x20) + i * u16(0x2E);
            // A header cut off by the end of the file stops the parse with valid_ still false; the
            // sections before it stay in the list.
            if (at + 40 > bytes_.size()) return;
            sections_.push_back({u32(at), u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16),
                                 u32(at + 20), u32(at + 24), u32(at + 28), u32(at + 32), u32(at + 36), {}});
        }
        if (u16(0x32) < sections_.size()) {
            const ElfSection& names = sections_[u16(0x32)];
            // Names wait until all sections are loaded, since the name table may come after the
            // sections it names.
            for (auto& s : sections_) s.name_text = cstr(names.offset + s.name);
        }
        for (const auto& s : sections_) {
            if (s.type != 2 || s.link >= sections_.size()) continue;  // SHT_SYMTAB
            // A symbol table's link field is the index of the string table that holds its names.
            const ElfSection& strtab = sections_[s.link];
            for (uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
                symbols_.push_back({u32(at), u32(at + 4), u32(at + 8), bytes_[at + 12], bytes_[at + 13],
                                    u16(at + 14), cstr(strtab.offset + u32(at))});
            }
        }
        valid_ = true;
    }

    bool valid() const { return valid_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }

    // Needs at + 3 inside the file. Each byte is widened before its shift, so a top byte of 0x80
    // or more does not land in a signed int's sign bit.
    uint32_t u32(uint32_t at) const {
        return uint32_t(bytes_[at]) << 24 | uint32_t(bytes_[at + 1]) << 16 | uint32_t(bytes_[at + 2]) << 8 |
               bytes_[at + 3];
    }
    uint16_t u16(uint32_t at) const { return uint16_t(bytes_[at] << 8 | bytes_[at + 1]); }

    // The first symbol of that name wins when there are duplicates.
    std::optional<uint32_t> symbol(const std::string& name) const {
        for (const auto& s : symbols_)
            if (s.name_text == name) return s.value;
        return std::nullopt;
    }

private:
    // Stops at the NUL or at the end of the file, so an offset past the end gives an empty string.
    std::string cstr(uint32_t at) const {
        std::string s;
        while (at < bytes_.size() && bytes_[at]) s += char(bytes_[at++]);
        return s;
    }

    std::vector<uint8_t> bytes_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
    bool valid_ = false;
};

#endif
