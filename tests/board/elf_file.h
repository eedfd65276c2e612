// The one reader of the 32-bit big-endian ELF files the image build makes:
// every field as raw as it is in the file, so that tests can check them, and
// every table read only where it lies within the file. The board loads its
// images through it (board::ElfImage).
#ifndef TESTS_BOARD_ELF_FILE_H
#define TESTS_BOARD_ELF_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

// In the order of the file's fields; name is the text name_index points at.
struct ElfSection {
    uint32_t name_index = 0, type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0,
             addralign = 0, entsize = 0;
    std::string name;
};

struct ElfSymbol {
    uint32_t name_index = 0, value = 0, size = 0;
    uint8_t info = 0, other = 0;
    uint16_t shndx = 0;
    std::string name;
};

class ElfFile {
public:
    // Reads the file and its ELF identification (32-bit, big-endian). The
    // section headers are read when they lie within the file (a file without
    // them is still a file); a symbol or string table that does not is an
    // error. On failure returns nothing and puts a message naming the file and
    // the problem in *error.
    static std::optional<ElfFile> read(const std::string& path, std::string* error);
    // The same, kept whatever the outcome: valid() tells, error() says why not.
    explicit ElfFile(const std::string& path);
    bool valid() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const std::string& path() const { return path_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }

    // Big-endian fields at a file offset; 0 where they would reach past its end.
    uint32_t u32(uint64_t at) const;
    uint16_t u16(uint64_t at) const;
    // Whether len bytes from at lie within the file.
    bool within(uint64_t at, uint64_t len) const { return at + len <= bytes_.size(); }

    // The value of the first symbol with this name.
    std::optional<uint32_t> symbol(const std::string& name) const;

private:
    std::string parse();

    std::string path_, error_;
    std::vector<uint8_t> bytes_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

}  // namespace board

#endif
