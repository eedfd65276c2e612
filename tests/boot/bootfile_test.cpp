// The boot file and the loader image as the image build leaves them in
// build/: every field of the boot file, the image's layout rules and the
// read-only block of texts. The same checks run on the boot files that the
// build makes around raw images of each length modulo 4.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "decompress/lzma_decoder.h"
#include "tests/board/elf_file.h"
#include "tests/boot/layout_rules.h"
#include "tests/harness/test_support.h"

namespace {

const std::string kBuild = LOADER_BUILD_DIR;
using test_support::read_file;

// Works for any positive step, not only powers of two, and leaves a multiple as it is: round_up(5,
// 4) is 8 / 4 * 4 = 8 and round_up(8, 4) is 11 / 4 * 4 = 8. The sum v + to - 1 must fit in 32
// bits.
uint32_t round_up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

// One set of the image build's products: the shipped one, or one of those
// whose raw image is 4n + remainder bytes long.
struct Products {
    std::string name;
    // Holds loader.elf, loader.bin, loader.link.elf and payload.lzma of the same build, so the
    // fixtures can compare them with each other.
    std::string dir;
    int remainder;  // -1: any
};

// The shipped set must stay first, because MemoryMapTest takes kProducts[0]. The names become part
// of the test names, where gtest accepts only letters, digits and underscores; that is why they
// differ from the directory names with their plus sign. kBuild has to be defined above this array,
// since it is copied while the statics are initialised in order.
const Products kProducts[] = {
    {"shipped", kBuild, -1},
    {"image_4n", kBuild + "/bootfile-sizes/4n+0", 0},
    {"image_4n1", kBuild + "/bootfile-sizes/4n+1", 1},
    {"image_4n2", kBuild + "/bootfile-sizes/4n+2", 2},
    {"image_4n3", kBuild + "/bootfile-sizes/4n+3", 3},
};

std::string products_name(const ::testing::TestParamInfo<Products>& info) { return info.param.name; }
// gtest finds this by argument-dependent lookup and uses it when it describes the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const Products& p, std::ostream* os) { *os << p.dir; }

// gtest builds a new fixture for each test, so the files are read again each time. The members are
// initialised in the order they are declared: dir has to come before boot and image, which build
// their paths from it.
class BootFileTest : public ::testing::TestWithParam<Products> {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use boot, image and
    // size without checking them again.
    void SetUp() override {
        ASSERT_TRUE(boot.valid()) << dir << "/loader.elf";
        ASSERT_FALSE(image.empty()) << dir << "/loader.bin";
        size = static_cast<uint32_t>(image.size());
        // Confirms that the build really made an image of the promised length class; otherwise the
        // padding cases would pass without being exercised.
        if (GetParam().remainder >= 0) {
            ASSERT_EQ(size % 4, uint32_t(GetParam().remainder));
        }
    }
    const std::string dir = GetParam().dir;
    board::ElfFile boot{dir + "/loader.elf"};
    std::vector<uint8_t> image = read_file(dir + "/loader.bin");
    uint32_t size = 0;
};

INSTANTIATE_TEST_SUITE_P(Products, BootFileTest, ::testing::ValuesIn(kProducts), products_name);

TEST_P(BootFileTest, ElfHeader) {
    const auto& b = boot.bytes();
    const std::vector<uint8_t> ident = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 16), ident);
    // The symbol table starts at the first multiple of 4 after the image and takes 96 bytes (6
    // entries of 16), followed by string tables of 81 and 33 bytes. For a 5-byte image: 0x1005
    // rounds up to 0x1008, plus 210 is 0x10DA, and the section headers start at 0x10DC.
    const uint32_t shoff = round_up(round_up(0x1000 + size, 4) + 96 + 81 + 33, 4);
    struct Field {
        const char* name;
        uint32_t offset, bytes, value;
    };
    // The program header follows the 52-byte ELF header directly, hence e_phoff 0x34. The last
    // field, e_shstrndx 4, must match the place of .shstrtab in the SectionHeaders test.
    const Field fields[] = {
        {"e_type", 0x10, 2, 2},          {"e_machine", 0x12, 2, 8},    {"e_version", 0x14, 4, 1},
        {"e_entry", 0x18, 4, KERNEL_LOAD_ADDR}, {"e_phoff", 0x1C, 4, 0x34}, {"e_shoff", 0x20, 4, shoff},
        {"e_flags", 0x24, 4, 0},         {"e_ehsize", 0x28, 2, 52},    {"e_phentsize", 0x2A, 2, 32},
        {"e_phnum", 0x2C, 2, 1},         {"e_shentsize", 0x2E, 2, 40}, {"e_shnum", 0x30, 2, 5},
        {"e_shstrndx", 0x32, 2, 4},
    };
    for (const auto& f : fields) {
        const uint32_t got = f.bytes == 2 ? boot.u16(f.offset) : boot.u32(f.offset);
        EXPECT_EQ(got, f.value) << f.name;
    }
    // Nothing follows the section header table.
    EXPECT_EQ(b.size(), shoff + 5 * 40);
}

TEST_P(BootFileTest, ProgramHeader) {
    struct Field {
        const char* name;
        uint32_t offset, value;
    };
    // p_filesz equals p_memsz, so a boot loader has nothing to clear after the copy; the loader's
    // working variables lie outside this segment. p_offset and p_vaddr have to agree modulo
    // p_align, and here both are 0 modulo 0x1000.
    const Field fields[] = {
        {"p_type", 0x34, 1},     {"p_offset", 0x38, 0x1000},          {"p_vaddr", 0x3C, KERNEL_LOAD_ADDR},
        {"p_paddr", 0x40, KERNEL_LOAD_ADDR}, {"p_filesz", 0x44, size}, {"p_memsz", 0x48, size},
        {"p_flags", 0x4C, 5},    {"p_align", 0x50, 0x1000},
    };
    for (const auto& f : fields) EXPECT_EQ(boot.u32(f.offset), f.value) << f.name;
}

TEST_P(BootFileTest, SegmentIsTheRawImageAndEveryFillIsZero) {
    const auto& b = boot.bytes();
    // Guards the byte accesses below: the comparison with the image reads up to 0x1000 + size.
    ASSERT_GE(b.size(), 0x1000 + size);
    // 0x54 is the end of the program header, 0x34 plus 32 bytes. The assertion stops at the first
    // wrong byte instead of reporting thousands.
    for (uint32_t i = 0x54; i < 0x1000; ++i) ASSERT_EQ(b[i], 0) << "fill before the segment at " << i;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.begin() + 0x1000));
    const uint32_t symtab = round_up(0x1000 + size, 4);
    // Runs 0 to 3 times: an image of 4n + 1 bytes has three fill bytes, one of 4n + 3 bytes a
    // single one, and one of 4n bytes none.
    for (uint32_t i = 0x1000 + size; i < symtab; ++i) EXPECT_EQ(b[i], 0) << "fill after .text at " << i;
    const uint32_t shstr_end = symtab + 96 + 81 + 33;
    for (uint32_t i = shstr_end; i < round_up(shstr_end, 4); ++i) EXPECT_EQ(b[i], 0) << "fill at " << i;
    // The segment starts with startup's first instruction, as linked.
    board::ElfFile link(dir + "/loader.link.elf");
    ASSERT_TRUE(link.valid());
    const auto startup = link.symbol("startup");
    ASSERT_TRUE(startup.has_value());
    EXPECT_EQ(*startup, uint32_t(LOADER_LINK_ADDR));
    EXPECT_EQ(boot.u32(0x1000), link.u32(link.sections()[1].offset));
}

TEST_P(BootFileTest, SectionHeaders) {
    const auto& s = boot.sections();
    ASSERT_EQ(s.size(), 5u);
    const uint32_t symtab = round_up(0x1000 + size, 4);
    // Name indexes are offsets into .shstrtab: .symtab at 1, .strtab at 1 + 8 = 9, .shstrtab at 9
    // + 8 = 17 and .text at 17 + 10 = 27. For .symtab, link 3 names its string table's section and
    // info 2 is the index of the first global symbol, after the two local ones.
    const board::ElfSection want[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
        {27, 1, 6, KERNEL_LOAD_ADDR, 0x1000, size, 0, 0, 1, 0, ".text"},
        {1, 2, 0, 0, symtab, 0x60, 3, 2, 4, 16, ".symtab"},
        {9, 3, 0, 0, symtab + 96, 0x51, 0, 0, 1, 0, ".strtab"},
        {17, 3, 0, 0, symtab + 96 + 81, 0x21, 0, 0, 1, 0, ".shstrtab"},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("section " + std::to_string(i));
        EXPECT_EQ(s[i].name_index, want[i].name_index);
        EXPECT_EQ(s[i].type, want[i].type);
        EXPECT_EQ(s[i].flags, want[i].flags);
        EXPECT_EQ(s[i].addr, want[i].addr);
        EXPECT_EQ(s[i].offset, want[i].offset);
        EXPECT_EQ(s[i].size, want[i].size);
        EXPECT_EQ(s[i].link, want[i].link);
        EXPECT_EQ(s[i].info, want[i].info);
        EXPECT_EQ(s[i].addralign, want[i].addralign);
        EXPECT_EQ(s[i].entsize, want[i].entsize);
        EXPECT_EQ(s[i].name, want[i].name);
    }
}

TEST_P(BootFileTest, StringTablesHoldExactlyTheirNames) {
    const auto& b = boot.bytes();
    const auto table = [&](int index) {
        const board::ElfSection& s = boot.sections()[index];
        return std::string(b.begin() + s.offset, b.begin() + s.offset + s.size);
    };
    using namespace std::string_literals;
    // The s suffix keeps the length of the literal; a plain const char* would end at the leading
    // NUL and compare as empty. The written \0 at the end is the last name's terminator and counts
    // towards the 33 bytes.
    EXPECT_EQ(table(4), "\0.symtab\0.strtab\0.shstrtab\0.text\0"s);
    EXPECT_EQ(table(3), "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0"s);
}

TEST_P(BootFileTest, Symbols) {
    const auto& sym = boot.symbols();
    ASSERT_EQ(sym.size(), 6u);
    // Name indexes follow from the string table: startup at 1, then 1 + 8 = 9, 9 + 24 = 33 and 33
    // + 25 = 58. The size symbol carries a plain number, not an address, so its section is 0xFFF1
    // (absolute) and it must not move with .text.
    const board::ElfSymbol want[] = {
        {0, 0, 0, 0x00, 0, 0, ""},
        {0, KERNEL_LOAD_ADDR, 0, 0x03, 0, 1, ""},
        {1, KERNEL_LOAD_ADDR, 0, 0x10, 0, 1, "startup"},
        {9, size, 0, 0x10, 0, 0xFFF1, "_binary_loader_bin_size"},
        {33, KERNEL_LOAD_ADDR, 0, 0x10, 0, 1, "_binary_loader_bin_start"},
        {58, KERNEL_LOAD_ADDR + size, 0, 0x10, 0, 1, "_binary_loader_bin_end"},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("symbol " + std::to_string(i));
        EXPECT_EQ(sym[i].name_index, want[i].name_index);
        EXPECT_EQ(sym[i].value, want[i].value);
        EXPECT_EQ(sym[i].size, want[i].size);
        EXPECT_EQ(sym[i].info, want[i].info);
        EXPECT_EQ(sym[i].other, want[i].other);
        EXPECT_EQ(sym[i].shndx, want[i].shndx);
        EXPECT_EQ(sym[i].name, want[i].name);
    }
}

// The toolchain's own reader must see the same file.
TEST_P(BootFileTest, ReadelfAgrees) {
    // CROSS_COMPILE is a prefix that readelf is appended to directly. With -W each program header
    // and section stays on one line, which the expected strings below depend on.
    const std::string cmd = std::string(CROSS_COMPILE) + "readelf -h -l -S -s -W " + dir + "/loader.elf";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The loop above reads to the end of the output before closing, so readelf is never cut off
    // while writing. A nonzero status means that it could not be run or reported an error.
    ASSERT_EQ(pclose(p), 0) << out;
    char line[128];
    // The match is literal, spaces included. %05x pads the size as readelf does: 0x1234 becomes
    // 0x01234.
    std::snprintf(line, sizeof line, "LOAD           0x001000 0x80060000 0x80060000 0x%05x 0x%05x R E 0x1000",
                  size, size);
    const std::vector<std::string> expected = {
        "Type:                              EXEC (Executable file)",
        "Machine:                           MIPS R3000",
        "Entry point address:               0x80060000",
        "Number of section headers:         5",
        line,
        " .text             PROGBITS        80060000 001000",
        "GLOBAL DEFAULT    1 startup",
        "GLOBAL DEFAULT  ABS _binary_loader_bin_size",
        "GLOBAL DEFAULT    1 _binary_loader_bin_start",
        "GLOBAL DEFAULT    1 _binary_loader_bin_end",
    };
    for (const auto& e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
    EXPECT_EQ(out.find("There are no program headers"), std::string::npos);
}

class LoaderImageTest : public ::testing::TestWithParam<Products> {
protected:
    void SetUp() override { ASSERT_TRUE(link.valid()); }
    // A missing symbol is reported as a failure and yields 0, so the caller goes on and its own
    // comparison may fail as well.
    uint32_t sym(const std::string& name) {
        auto v = link.symbol(name);
        EXPECT_TRUE(v.has_value()) << name;
        return v.value_or(0);
    }
    const std::string dir = GetParam().dir;
    board::ElfFile link{dir + "/loader.link.elf"};
    std::vector<uint8_t> image = read_file(dir + "/loader.bin");
    std::vector<uint8_t> payload = read_file(dir + "/payload.lzma");
};

INSTANTIATE_TEST_SUITE_P(Products, LoaderImageTest, ::testing::ValuesIn(kProducts), products_name);

TEST_P(LoaderImageTest, LayoutRules) { layout_rules::expect_layout_rules(link, image, payload); }

TEST_P(LoaderImageTest, ReadOnlyBlockHoldsEachTextOnceInOrder) {
    struct Text {
        const char* symbol;
        std::string text;  // empty for the maker's notice, checked by shape
    };
    // The order is the order in the image, since the loop below derives each expected address from
    // the text before it.
    const Text texts[] = {
        {"text_empty", ""},
        {"text_lp_print_fatal", "fatal error in lp_Print!"},
        {"text_banner", "\n\nVeltrin kernel loader for AR7XXX/AR9XXX\n"},
        {"text_maker_notice", ""},
        {"text_bad_properties", "Incorrect LZMA stream properties!\n"},
        {"text_system_halted", "\nSystem halted!\n"},
        {"text_decompressing", "Decompressing kernel... "},
        {"text_done", "done!\n"},
        {"text_failed", "failed, "},
        {"text_data_error", "data error!\n"},
        {"text_starting_kernel", "Starting kernel at %08x...\n\n"},
    };
    const uint32_t block = sym("text_empty");
    // The code ends where the block begins: no other read-only data between.
    uint32_t code_end = 0;
    // Type 2 marks functions; the greatest value + size among them is the end of the code. A
    // function symbol without a size would count only up to its start.
    for (const auto& s : link.symbols())
        if ((s.info & 0xF) == 2 && s.value >= LOADER_LINK_ADDR) code_end = std::max(code_end, s.value + s.size);
    EXPECT_EQ(code_end, block);

    uint32_t at = block;
    for (const auto& t : texts) {
        SCOPED_TRACE(t.symbol);
        EXPECT_EQ(sym(t.symbol), at);
        std::string got;
        // The image's first byte belongs at LOADER_LINK_ADDR, so the difference is the offset.
        // at() throws when a text has no terminator before the image ends, which fails the test
        // instead of reading on.
        for (uint32_t i = at - LOADER_LINK_ADDR; image.at(i); ++i) got += char(image[i]);
        if (std::string(t.symbol) == "text_maker_notice") {
            // One line of its own, printed without arguments.
            EXPECT_FALSE(got.empty());
            EXPECT_EQ(got.back(), '\n');
            EXPECT_EQ(got.find('\n'), got.size() - 1);
            // A percent sign would be taken as a conversion when the notice is used as a format
            // string.
            EXPECT_EQ(got.find('%'), std::string::npos);
        } else {
            EXPECT_EQ(got, t.text);
        }
        const uint32_t nul = at + got.size();
        // Each text takes its terminator and then zeros up to the next multiple of 4: "done!\n"
        // needs 6 + 1 bytes and takes 8, and the empty text takes 4.
        at = round_up(nul + 1, 4);
        for (uint32_t i = nul; i < at; ++i) EXPECT_EQ(image.at(i - LOADER_LINK_ADDR), 0) << "fill at " << i;
    }
    EXPECT_EQ(at, sym("PAYLOAD_START"));
}

// The plain answers the memory map ends with, from the image as built.
// Only the shipped image's build prints and keeps its memory map.
class MemoryMapTest : public LoaderImageTest {};
INSTANTIATE_TEST_SUITE_P(Shipped, MemoryMapTest, ::testing::Values(kProducts[0]), products_name);

TEST_P(MemoryMapTest, EndsWithTheLoadRangeAndTheBoard) {
    std::ifstream in(dir + "/memory-map.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty map, and then each search below
    // fails.
    const std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(payload.empty());
    // The first payload byte packs the LZMA properties as (pb * 5 + lp) * 9 + lc. For 0x5D, 93 % 9
    // gives lc 3 and 93 / 9 % 5 gives lp 0.
    const uint32_t table = lzma::prob_table_count(payload[0] % 9, payload[0] / 9 % 5);
    // The table lies above the stack with 4 bytes per entry. The mask turns the kseg0 address into
    // a physical one, as 0x81800000 becomes 0x01800000 (24 MiB), so ram is the end of the used
    // memory counted from 0.
    const uint32_t ram = (sym("STACK_TOP") + 4 * table) & 0x1FFFFFFF;
    uint32_t board = 1u << 20;
    while (board < ram) board *= 2;
    // Rounded up, so the printed figure never understates the need: one byte over 24 MiB gives
    // 2401, printed as 24.01. The product needs 64 bits, since 32 would overflow from about 41
    // MiB.
    const uint32_t hundredths = uint32_t((uint64_t(ram) * 100 + (1u << 20) - 1) >> 20);
    char range[160], need[160], fits[80];
    std::snprintf(range, sizeof range, "place the image (loader.bin, the segment of loader.elf) at 0x%08X .. 0x%08X "
                  "(%u bytes), jump to 0x%08X\n", KERNEL_LOAD_ADDR, uint32_t(KERNEL_LOAD_ADDR + image.size()),
                  uint32_t(image.size()), KERNEL_LOAD_ADDR);
    std::snprintf(need, sizeof need, "RAM needed: %u.%02u MiB from physical 0", hundredths / 100, hundredths % 100);
    std::snprintf(fits, sizeof fits, "smallest power-of-two board that holds it: %u MiB\n", board >> 20);
    const char* const answers[] = {range, need, fits, "the image stays below LOADER_LINK_ADDR 0x81800000"};
    for (const char* answer : answers)
        EXPECT_NE(map.find(answer), std::string::npos) << answer << "\n" << map;
    EXPECT_GT(ram, uint32_t(LOADER_LINK_ADDR & 0x1FFFFFFF));
}

}  // namespace
