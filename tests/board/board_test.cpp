// Tests of the simulated board itself, with a stand-in main sequence whose
// behaviour a0 selects (tests/fixtures/board_check_boot_main.S).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "boot/memory_map.h"
#include "tests/board/board.h"
#include "tests/board/image_builder.h"

namespace {

using board::Board;
using board::Outcome;

// The numbers are what load_check puts in a0 for the fixture to branch on. The Boardsim tests pass
// the same numbers as text (--a0 1, 2, 3, 4 and 7), so a renumbering must reach those strings too.
// Handoff has to stay 0: the Boardsim cases without --a0 count on it, since a GPR that is not set
// reads zero.
enum Mode : uint32_t { Handoff = 0, Spin = 1, ByteStore = 2, Unmapped = 3, Send = 4, Receive = 5, CacheLoop = 6,
                       Halt = 7 };

// The process id goes after the extension, so "kernel.dump" becomes "kernel.dump.1234" and test
// processes running side by side do not overwrite each other's files. Inside one process the same
// name gives the same path, so two uses that must coexist need different names.
std::string unique(const std::string& name) {
    return board::work_path(name + "." + std::to_string(getpid()));
}

// The check image, linked once per test process.
const std::string& check_image() {
    // The lambda runs at the first call and its result is kept, so the link cost falls on
    // whichever test asks first. It uses ADD_FAILURE because the ASSERT macros return without a
    // value and cannot stand in a function that returns a string. After a failed link the path is
    // still returned, and check_elf then reports the read error.
    static const std::string path = [] {
        const std::string out = unique("board_check.link.elf");
        std::string error;
        // The payload's 40 bytes are the length that ReadsEntrySegmentAndSymbols expects in
        // PAYLOAD_LENGTH; change both together.
        if (!board::link_loader_image(out, {board::target_object("tests/fixtures/board_check_boot_main.S")},
                                      std::vector<uint8_t>(40, 0xA5), &error))
            ADD_FAILURE() << error;
        return out;
    }();
    return path;
}

// Reads the file again at each call, so a caller gets its own copy to change or keep. After a
// failed read it records the failure and hands back an empty image with entry 0 and no symbols,
// because a function that returns a value cannot use ASSERT.
board::ElfImage check_elf() {
    std::string error;
    auto elf = board::ElfImage::read(check_image(), &error);
    EXPECT_TRUE(elf) << error;
    return elf ? *elf : board::ElfImage();
}

// The check image as a boot file.
const std::string& check_bootfile() {
    // Only the segment's bytes go into the boot file; write_boot_file builds the ELF around them.
    // The call to check_elf links the image first if no test has needed it yet, so the order in
    // which tests run does not matter.
    static const std::string path = [] {
        const std::string out = unique("board_check.elf");
        std::string error;
        if (!board::write_boot_file(out, check_elf().segment(), &error)) ADD_FAILURE() << error;
        return out;
    }();
    return path;
}

// Puts the image at an address of the caller's choice, which need not be its link address, and
// hands the fixture its mode in a0 and the mode's argument in a1. It returns void because
// ASSERT_TRUE needs that; a failed load ends this helper but not the test that called it.
// Registers a test sets afterwards add to these two.
void load_check(Board& b, uint32_t at, uint32_t mode, uint32_t arg = 0) {
    std::string error;
    ASSERT_TRUE(b.load_image(check_elf(), at, &error)) << error;
    b.set_gpr(board::A0, mode);
    b.set_gpr(board::A1, arg);
}

// ----------------------------------------------------------------- values

TEST(BoardValues, ParsesDecimalHexAndNegative) {
    // The table holds both edges of the accepted range. 4294967295 is 2^32 - 1 and passes, while
    // 4294967296 is refused and not wrapped to 0. On the negative side -2 becomes 2^32 - 2 =
    // 0xFFFFFFFE, -0x80000000 is the lowest value taken, and -0x80000001 is refused. In the
    // refused rows the value column is a filler that is not compared.
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},           {"42", true, 42},
        {"0x1F", true, 0x1F},     {"0XfF", true, 0xFF},
        {"-2", true, 0xFFFFFFFE}, {"-0x80000000", true, 0x80000000},
        {"4294967295", true, 0xFFFFFFFF}, {"0xffffffff", true, 0xFFFFFFFF},
        {"", false, 0},           {"-", false, 0},
        {"0x", false, 0},         {"12a", false, 0},
        {"4294967296", false, 0}, {"0x100000000", false, 0},
        {"--1", false, 0},        {"-0x80000001", false, 0},
        {" 1", false, 0},         {"0x-1", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = board::parse_value(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << "'" << c.text << "'";
        // Text accepted by mistake has already failed the check above; the value is compared just
        // for rows that should parse, and read only when there is one.
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << "'" << c.text << "'";
        }
    }
}

// ------------------------------------------------------------------- ELF

// A big-endian word of a file.
uint32_t word_at(const std::vector<uint8_t>& f, size_t at) {
    // The bytes are widened to uint32_t before the shift because a uint8_t promotes to int, and a
    // byte of 0x80 or more shifted by 24 would not fit one. There is no bounds check: at + 3 must
    // lie inside the file. Bytes 00 00 10 00 give 0x1000.
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

// The boot file with the offset of section `index` (2 is .symtab, 3 its
// .strtab) moved past the file's end.
std::vector<uint8_t> section_past_end(std::vector<uint8_t> f, uint32_t index) {
    // In a 32-bit ELF file the word at 0x20 is e_shoff, the offset of the section header table.
    // Each header takes 40 bytes and holds sh_offset at byte 16, so for index 2 the field is at
    // e_shoff + 96 and for index 3 at e_shoff + 136.
    const size_t at = word_at(f, 0x20) + 40 * index + 16;
    // The offset becomes 0xFFFFFFFF. Added to the section's size in 32 bits it would wrap to a
    // small number that looks inside the file, so the two cases that use this also catch a bounds
    // check done with such a sum.
    for (int i = 0; i < 4; ++i) f[at + i] = 0xFF;
    return f;
}

TEST(BoardElf, RefusesMalformedFilesNamingFileAndProblem) {
    // One intact file is read into memory and serves as the starting point of all the malformed
    // ones, each of which differs from it in a single respect.
    std::ifstream in(check_bootfile(), std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the mutators, which index the headers without looking at the size: an empty or cut
    // file from a failed build stops the test here.
    ASSERT_GT(good.size(), 0x1000u);
    // Offsets are those of the ELF32 header: byte 4 is the class (2 is 64-bit), byte 5 the byte
    // order (1 is little-endian), byte 17 the low byte of e_type (1 is relocatable) and byte 19
    // that of e_machine (3 is x86). The first program header follows at 52, with p_type at its
    // start, p_offset at +4 and p_filesz at +16. Cutting at 60 keeps the whole 52-byte header but
    // just 8 bytes of the program header; cutting at 20 does not even leave the first.
    struct Case {
        const char* name;
        // Being a plain function pointer, this takes lambdas without captures. The vector is
        // passed by value, so a mutator works on its own copy and the next case starts from the
        // intact file again.
        std::vector<uint8_t> (*mutate)(std::vector<uint8_t>);
        const char* problem;
    } cases[] = {
        {"not_elf", [](std::vector<uint8_t> f) { f[1] = 'X'; return f; }, "not an ELF file"},
        {"short", [](std::vector<uint8_t> f) { f.resize(20); return f; }, "not an ELF file"},
        {"elf64", [](std::vector<uint8_t> f) { f[4] = 2; return f; }, "not a 32-bit ELF file"},
        {"little", [](std::vector<uint8_t> f) { f[5] = 1; return f; }, "not a big-endian ELF file"},
        {"x86", [](std::vector<uint8_t> f) { f[19] = 3; return f; }, "not a MIPS ELF file"},
        {"relocatable", [](std::vector<uint8_t> f) { f[17] = 1; return f; }, "not an executable ELF file"},
        {"no_load", [](std::vector<uint8_t> f) { f[52 + 3] = 4; return f; }, "no PT_LOAD segment"},
        // Cut 3 bytes short of the segment's end (p_offset + p_filesz): the
        // section headers and symbols after it go too.
        {"truncated_data", [](std::vector<uint8_t> f) { f.resize(word_at(f, 52 + 4) + word_at(f, 52 + 16) - 3); return f; },
         "truncated"},
        {"truncated_headers", [](std::vector<uint8_t> f) { f.resize(60); return f; }, "truncated"},
        {"symtab_outside", [](std::vector<uint8_t> f) { return section_past_end(f, 2); }, "truncated (symbol table)"},
        {"strtab_outside", [](std::vector<uint8_t> f) { return section_past_end(f, 3); }, "truncated (string table)"},
    };
    for (const auto& c : cases) {
        const std::string path = unique(std::string("malformed_") + c.name + ".elf");
        const auto bytes = c.mutate(good);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ElfImage::read opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string error;
        EXPECT_FALSE(board::ElfImage::read(path, &error)) << c.name;
        // The message must hold both the path and the problem. That is why each case is written
        // under a name of its own.
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(board::ElfImage::read(unique("missing.elf"), &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(BoardElf, SegmentMustFitTheRam) {
    board::Config small;
    // With 1 MiB the RAM ends at 0x80100000. An image placed so that its last byte is the last
    // byte of RAM must load, and one placed a single word higher must not. The RAM is smaller than
    // the default so that a limit fixed at the default size would show up here.
    small.ram_size = 1u << 20;
    const uint32_t size = uint32_t(check_elf().segment().size());
    const uint32_t ram_end = board::kRamBase + small.ram_size;
    struct Case {
        uint32_t at;
        bool fits;
    } cases[] = {
        {board::kRamBase, true},
        {ram_end - size, true},
        {(ram_end - size) | 0x20000000, true},  // the kseg1 view of the same RAM
        {ram_end - size + 4, false},
        {ram_end, false},
        {board::kRamBase - 0x1000, false},
        {0xC0000000, false},
    };
    for (const auto& c : cases) {
        // A new board for each row, so that an image loaded by an earlier row cannot affect the
        // answer.
        Board b(small);
        std::string error;
        EXPECT_EQ(b.load_image(check_elf(), c.at, &error), c.fits) << std::hex << c.at;
        if (!c.fits) {
            EXPECT_NE(error.find("does not fit the RAM"), std::string::npos) << error;
        }
    }
}

TEST(BoardElf, ReadsEntrySegmentAndSymbols) {
    const board::ElfImage elf = check_elf();
    EXPECT_EQ(elf.entry(), uint32_t(LOADER_LINK_ADDR));
    EXPECT_EQ(elf.segment_vaddr(), uint32_t(LOADER_LINK_ADDR));
    EXPECT_EQ(elf.symbol("startup"), std::optional<uint32_t>(LOADER_LINK_ADDR));
    ASSERT_TRUE(elf.symbol("PAYLOAD_END"));
    // PAYLOAD_END marks the end of the file bytes: its distance from the link address equals the
    // segment's length, so nothing follows the payload in the segment.
    EXPECT_EQ(*elf.symbol("PAYLOAD_END") - LOADER_LINK_ADDR, elf.segment().size());
    EXPECT_EQ(*elf.symbol("PAYLOAD_LENGTH"), 40u);
    EXPECT_FALSE(elf.symbol("no_such_symbol"));
    // The first word of the segment is the first instruction of startup,
    // an mtc0 to WatchLo.
    const auto& s = elf.segment();
    EXPECT_EQ(uint32_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3], 0x40809000u);

    Board b;
    std::string error;
    // The image is loaded away from its link address. Its entry equals the segment's first
    // address, so after the move the entry must be exactly the address asked for, and the bytes
    // must arrive unchanged.
    ASSERT_TRUE(b.load_image(elf, KERNEL_LOAD_ADDR, &error)) << error;
    EXPECT_EQ(b.entry(), uint32_t(KERNEL_LOAD_ADDR));
    EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR, uint32_t(s.size())), s);
    // kseg1 views the same RAM.
    EXPECT_EQ(b.read_word(KERNEL_LOAD_ADDR | 0x20000000), 0x40809000u);
}

// ------------------------------------------------------------- outcomes

TEST(BoardRun, HandoffFromBothRunAddresses) {
    // Two placements times two ways to end. Loaded at KERNEL_LOAD_ADDR the loader sits where the
    // kernel has to go and must first move to its link address; loaded at the link address it has
    // no move to make. The hand-off must look the same in all four runs.
    for (uint32_t at : {uint32_t(KERNEL_LOAD_ADDR), uint32_t(LOADER_LINK_ADDR)}) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << "at " << at << " stop " << stop);
            board::Config config;
            // Needed for the runs that carry on into the kernel, because handoff_memory() has
            // nothing to read without a snapshot there. The runs that stop at the hand-off could
            // do without it.
            config.snapshot_at_handoff = true;
            Board b(config);
            // The argument has its upper bits set and a low byte of 0x80. The kernel stores it to
            // THR, so the UART log must show the whole word 0xFFFFFF80 while the console gets just
            // the byte 0x80.
            load_check(b, at, Handoff, 0xFFFFFF80);
            b.set_gpr(board::A2, 0xFFFFFFFE);
            b.set_gpr(board::A3, 0x7FFFFFFF);
            board::RunLimits limits;
            limits.stop_at_handoff = stop;
            const board::RunResult r = b.run(limits);
            // The outcome stays Handoff and r.pc stays the kernel's entry even when the kernel
            // runs on; how the kernel itself ended is found in the kernel_ fields, checked further
            // down.
            ASSERT_EQ(r.outcome, Outcome::Handoff) << r.message;
            EXPECT_TRUE(b.handoff_seen());
            EXPECT_EQ(r.pc, uint32_t(KERNEL_LOAD_ADDR));
            const board::Registers& h = b.handoff_registers();
            EXPECT_EQ(h.pc, uint32_t(KERNEL_LOAD_ADDR));
            EXPECT_EQ(h.gpr[board::A0], 0u);
            EXPECT_EQ(h.gpr[board::A1], 0xFFFFFF80u);
            EXPECT_EQ(h.gpr[board::A2], 0xFFFFFFFEu);
            EXPECT_EQ(h.gpr[board::A3], 0x7FFFFFFFu);
            // The kernel's length was put in kernel_size; its words are at
            // the hand-off what the fixture copied.
            const uint32_t workvars = *check_elf().symbol("WORKVARS_ADDR");
            // Read from the RAM as it is after the run, not from the snapshot. This holds as long
            // as the fixture's kernel leaves the work variables alone.
            const uint32_t kernel_size = b.read_word(workvars + WORKVARS_KERNEL_SIZE_OFFSET);
            EXPECT_EQ(kernel_size, *check_elf().symbol("kernel_end") - *check_elf().symbol("kernel_start"));
            const auto kernel = b.handoff_memory(KERNEL_LOAD_ADDR, kernel_size);
            ASSERT_EQ(kernel.size(), kernel_size);
            EXPECT_EQ(uint32_t(kernel[0]) << 24 | kernel[1] << 16 | kernel[2] << 8 | kernel[3],
                      0x3C08B802u);  // lui t0, 0xb802: the kernel's first instruction, not startup's
            EXPECT_GT(b.insns_before_handoff(), 0u);
            if (stop) {
                EXPECT_EQ(r.kernel_outcome, Outcome::Handoff);
                // An empty console, a pc still at the kernel's entry and equal instruction counts
                // together show that the run ended before the kernel's first instruction and not
                // just after it.
                EXPECT_TRUE(b.console().empty()) << "the kernel must not run";
                EXPECT_EQ(b.registers().pc, uint32_t(KERNEL_LOAD_ADDR));
                EXPECT_EQ(b.insn_count(), b.insns_before_handoff());
            } else {
                EXPECT_EQ(r.kernel_outcome, Outcome::Halted) << r.kernel_message;
                EXPECT_EQ(r.kernel_pc, KERNEL_LOAD_ADDR + 0x18u);
                EXPECT_EQ(board::thr_words(b.uart_log()), (std::vector<uint32_t>{0xFFFFFF80, 'K', '\n'}));
                // A hex escape in a string literal takes in all the hex digits that follow it. K
                // is not one, so this is the byte 0x80, then K, then a newline; a letter from A to
                // F in its place would be read as part of the escape.
                EXPECT_EQ(b.console(), std::string("\x80K\n"));
                // Three stores and the halt, after the hand-off.
                EXPECT_GE(b.insn_count(), b.insns_before_handoff() + 7);
                // The halt is at offset 0x18, the seventh word, so straight-line code runs seven
                // instructions up to and including it. The upper bound leaves room for the delay
                // slot but fails if the board goes round the halt loop instead of stopping.
                EXPECT_LE(b.insn_count(), b.insns_before_handoff() + 12);
            }
        }
    }
}

TEST(BoardRun, EndsAtHaltFaultOrBudget) {
    // Four rows get a budget of 100000, far above the 2000 instructions they may use, so running
    // out cannot be mistaken for their real ending. The spin row is the one that must use its
    // budget up. The message column holds a part of the expected text, not the whole.
    struct Case {
        const char* name;
        Mode mode;
        uint64_t budget;
        Outcome outcome;
        const char* message;
    } cases[] = {
        {"halt", Halt, 100000, Outcome::Halted, ""},
        {"spin", Spin, 20000, Outcome::Budget, "budget"},
        {"byte store to THR", ByteStore, 100000, Outcome::Fault, "UART store of 1 bytes at 0xb8020000"},
        {"load of register 0", Receive, 100000, Outcome::Fault, "UART load of 4 bytes at 0xb8020000"},
        {"unmapped load", Unmapped, 100000, Outcome::Fault, "0xbf000000"},
    };
    for (const auto& c : cases) {
        Board b;
        load_check(b, KERNEL_LOAD_ADDR, c.mode);
        board::RunLimits limits;
        limits.max_insns = c.budget;
        const board::RunResult r = b.run(limits);
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << board::outcome_name(r.outcome) << " " << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.name << ": " << r.message;
        EXPECT_FALSE(b.handoff_seen()) << c.name;
        EXPECT_EQ(b.insns_before_handoff(), b.insn_count()) << c.name;
        if (c.outcome == Outcome::Budget) {
            // The count must equal the budget and not the end of the block in which it ran out.
            EXPECT_EQ(b.insn_count(), c.budget) << c.name;
        } else {
            EXPECT_LT(b.insn_count(), 2000u) << c.name;
        }
        if (c.outcome == Outcome::Halted) {
            // The halt is the fixture's branch to itself.
            EXPECT_EQ(b.read_word(r.pc), board::kHaltWord) << c.name;
            // The image was loaded at KERNEL_LOAD_ADDR, which is below the link address. A halt at
            // or above the link address therefore shows that the loader had moved before it
            // reached the mode's code.
            EXPECT_GE(r.pc, uint32_t(LOADER_LINK_ADDR)) << c.name;
        }
    }
}

// ------------------------------------------------------------------ UART

TEST(BoardUart, ScriptedStatusAndOrderedLog) {
    using A = board::UartAccess;
    // kinds and values run in parallel, one entry for each UART access. The fixture's Send polls
    // the status until it reads empty, stores a1, and polls until empty again. With the script
    // false, false, true, false, true it makes three loads that return 0, 0 and 0x60, the store,
    // and two more loads that return 0 and 0x60. In the last row the script covers one load, and
    // the second already gets 0x60.
    struct Case {
        const char* name;
        std::vector<bool> thre;
        std::vector<A::Kind> kinds;
        std::vector<uint32_t> values;
    } cases[] = {
        {"always empty", {}, {A::LoadLsr, A::StoreThr, A::LoadLsr}, {0x60, 0xFFFFFF80, 0x60}},
        {"full twice before, once after",
         {false, false, true, false, true},
         {A::LoadLsr, A::LoadLsr, A::LoadLsr, A::StoreThr, A::LoadLsr, A::LoadLsr},
         {0x00, 0x00, 0x60, 0xFFFFFF80, 0x00, 0x60}},
        {"script ends: empty from then on", {false}, {A::LoadLsr, A::LoadLsr, A::StoreThr, A::LoadLsr},
         {0x00, 0x60, 0xFFFFFF80, 0x60}},
    };
    for (const auto& c : cases) {
        Board b;
        load_check(b, KERNEL_LOAD_ADDR, Send, 0xFFFFFF80);
        b.set_thre_script(c.thre);
        const board::RunResult r = b.run();
        ASSERT_EQ(r.outcome, Outcome::Halted) << c.name << ": " << r.message;
        // Asserted, not just expected, because the loop below indexes the log by the length of
        // kinds.
        ASSERT_EQ(b.uart_log().size(), c.kinds.size()) << c.name;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(b.uart_log()[i].kind, c.kinds[i]) << c.name << " #" << i;
            EXPECT_EQ(b.uart_log()[i].value, c.values[i]) << c.name << " #" << i;
        }
        // The store is in the ordered log too, after startup's CP0 writes.
        ASSERT_FALSE(b.trace().empty()) << c.name;
        // Status loads go to uart_log() but are not trace events. That is why the store is the
        // last event here although the fixture polls the status again after it.
        EXPECT_EQ(b.trace().back().kind, board::TraceEvent::UartStore) << c.name;
        EXPECT_EQ(b.trace().back().value, 0xFFFFFF80u) << c.name;
        EXPECT_EQ(board::thr_words(b.uart_log()), std::vector<uint32_t>{0xFFFFFF80}) << c.name;
        EXPECT_EQ(b.console(), std::string("\x80")) << c.name;
    }
}

// ----------------------------------------------------------- tracing

TEST(BoardTrace, CacheAndSyncRecordedExactlyWhenAsked) {
    // Image and All must record the same events for the loader's own code, so both go through the
    // same checks below; Off must record none of them.
    for (board::Tracing t : {board::Tracing::Image, board::Tracing::All, board::Tracing::Off}) {
        SCOPED_TRACE(int(t));
        board::Config config;
        config.tracing = t;
        Board b(config);
        load_check(b, LOADER_LINK_ADDR, CacheLoop, 3);  // no move: only the fixture's loop
        const board::RunResult r = b.run();
        ASSERT_EQ(r.outcome, Outcome::Halted) << r.message;
        const std::vector<board::CacheOp> ops = board::cache_ops(b.trace());
        if (t == board::Tracing::Off) {
            EXPECT_TRUE(ops.empty());
            EXPECT_EQ(board::sync_count(b.trace()), 0u);
            // The whole trace can be empty here because this mode neither stores to THR nor enters
            // the kernel, and those events do not depend on the tracing setting.
            EXPECT_TRUE(b.trace().empty());
            continue;
        }
        ASSERT_EQ(ops.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ops[i].op, 0x15u);
            // The loop count 3 came in through a1. The operations walk from 0x80060040 in steps of
            // 32 bytes, to 0x80060060 and 0x80060080.
            EXPECT_EQ(ops[i].addr, KERNEL_LOAD_ADDR + 0x40 + 32 * i);
        }
        EXPECT_EQ(board::sync_count(b.trace()), 3u);
        // startup's own CP0 writes come first, then the loop's alternation.
        std::vector<board::TraceEvent::Kind> loop;
        // The counts above would also hold for three cache operations followed by three syncs.
        // Keeping the two kinds in one list shows that a sync follows each cache operation.
        for (const auto& e : b.trace())
            if (e.kind == board::TraceEvent::Cache || e.kind == board::TraceEvent::Sync) loop.push_back(e.kind);
        EXPECT_EQ(loop, (std::vector<board::TraceEvent::Kind>{board::TraceEvent::Cache, board::TraceEvent::Sync,
                                                              board::TraceEvent::Cache, board::TraceEvent::Sync,
                                                              board::TraceEvent::Cache, board::TraceEvent::Sync}));
    }
}

TEST(BoardTrace, StoresRecordedOnlyInTheRangesAsked) {
    Board b;
    load_check(b, LOADER_LINK_ADDR, Handoff);
    // The range is half open: 12 bytes, so the words at +8, +12 and +16 are recorded and the one
    // at +20 is not. The copy of the kernel writes on both sides of the range, which makes both
    // edges count.
    b.record_stores(KERNEL_LOAD_ADDR + 8, KERNEL_LOAD_ADDR + 20);
    board::RunLimits limits;
    // Stopping at the hand-off keeps the RAM as the loader left it, so the recorded values can be
    // compared with what read_word finds.
    limits.stop_at_handoff = true;
    ASSERT_EQ(b.run(limits).outcome, Outcome::Handoff);
    const std::vector<board::Store> stored = board::stores(b.trace());
    ASSERT_EQ(stored.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const board::Store& s = stored[i];
        EXPECT_EQ(s.addr, KERNEL_LOAD_ADDR + 8 + 4 * i);
        EXPECT_EQ(s.size, 4u);
        EXPECT_EQ(s.value, b.read_word(s.addr));
        EXPECT_GE(s.pc, uint32_t(LOADER_LINK_ADDR));
    }
    // The same stores in the one ordered log, and the jump into the kernel
    // last, at the fixture's jr.
    std::vector<board::TraceEvent> logged;
    // Filters out the CP0 writes and other kinds but keeps the order, so the three stores must
    // come out as stores() gave them, with the hand-off after them.
    for (const auto& e : b.trace())
        if (e.kind == board::TraceEvent::Store || e.kind == board::TraceEvent::Handoff) logged.push_back(e);
    ASSERT_EQ(logged.size(), 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(logged[i].kind, board::TraceEvent::Store);
        EXPECT_EQ(logged[i].addr, stored[i].addr);
        EXPECT_EQ(logged[i].value, stored[i].value);
    }
    EXPECT_EQ(b.trace().back().kind, board::TraceEvent::Handoff);
    EXPECT_EQ(b.trace().back().value, uint32_t(KERNEL_LOAD_ADDR));
    // The mask clears bits 21 to 25, the field that names the register. What is left, 0x00000008,
    // is jr, so the check holds whichever register the fixture jumps through.
    EXPECT_EQ(b.read_word(b.trace().back().pc) & 0xFC1FFFFFu, 0x00000008u) << "the fixture's jr";

    // The same run without record_stores: the stores happen all the same, but none may be in the
    // trace.
    Board quiet;
    load_check(quiet, LOADER_LINK_ADDR, Handoff);
    ASSERT_EQ(quiet.run(limits).outcome, Outcome::Handoff);
    EXPECT_TRUE(board::stores(quiet.trace()).empty());
}

// ----------------------------------------------------- counting by range

std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    // Bytes are taken from the top down, so 0x1000FFFF becomes 10 00 FF FF, the order in which the
    // big-endian CPU fetches them. The shift s must be signed: the loop ends when it reaches -8,
    // and an unsigned one would wrap and never fall below 0.
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(w >> s));
    return bytes;
}

TEST(BoardCounting, BlocksSplitOverTheRangesTheyCover) {
    // Six nops, the halt and its delay slot run once; the run ends as the
    // branch to itself comes round again: 8 in all.
    const std::vector<uint8_t> code = words_to_bytes({0, 0, 0, 0, 0, 0, board::kHaltWord, 0});
    const uint32_t a = LOADER_LINK_ADDR;
    // The code is eight words long, from a to a + 32. Split at a + 8 and a + 28, the first range
    // holds 2 words, the second 5, and the delay slot at a + 28 falls to the rest: {2, 5, 1}. With
    // gaps, one word at a + 4 and two from a + 16 are covered, which leaves 5. In the overlap the
    // first range keeps all 4 of its words and the second gets just the 4 that remain.
    struct Case {
        const char* name;
        uint32_t load_at;
        std::vector<board::CountRange> ranges;
        std::vector<uint64_t> counts;  // buckets 0, 1, then the rest
    } cases[] = {
        {"one range over all", a, {{a, a + 32, 0}}, {8, 0, 0}},
        {"split inside a block", a, {{a, a + 8, 0}, {a + 8, a + 28, 1}}, {2, 5, 1}},
        {"unsorted with gaps", a, {{a + 16, a + 24, 1}, {a + 4, a + 8, 0}}, {1, 2, 5}},
        {"overlap goes to the first", a, {{a, a + 16, 0}, {a + 8, a + 32, 1}}, {4, 4, 0}},
        {"nothing covered", a, {{a + 64, a + 128, 0}}, {0, 0, 8}},
        {"run in the loaded copy counts at the link address", KERNEL_LOAD_ADDR,
         {{a, a + 8, 0}, {a + 8, a + 28, 1}}, {2, 5, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        std::string error;
        ASSERT_TRUE(b.load_raw(code, c.load_at, &error)) << error;
        // Must come before run(). Two buckets give three counts, the last for instructions that no
        // range covers. The ranges use the link address a even in the row that loads the code
        // elsewhere.
        b.count_by_range(c.ranges, 2);
        ASSERT_EQ(b.run().outcome, Outcome::Halted);
        EXPECT_EQ(b.insn_count(), 8u);
        EXPECT_EQ(b.range_counts(), c.counts);
        EXPECT_FALSE(b.first_load().seen);
    }
}

TEST(BoardCounting, FirstLoadFromAWatchedRange) {
    const uint32_t a = LOADER_LINK_ADDR;
    // b +8; nop | lui t1, 0x8180; lw t0, 0x100(t1); b .; nop
    const std::vector<uint8_t> code =
        words_to_bytes({0x10000001, 0, 0x3C098180, 0x8D280100, board::kHaltWord, 0});
    // The code loads from a + 0x100, an address built by its lui, so the words fit just this value
    // of LOADER_LINK_ADDR. The two unseen rows touch the loaded word on either side: one range
    // begins at the byte after it, the other ends at its first byte, which a half-open range
    // leaves out.
    struct Case {
        const char* name;
        uint32_t begin, end;
        bool seen;
    } cases[] = {
        {"the loaded word", a + 0x100, a + 0x104, true},
        {"a range around it", a + 0xF0, a + 0x200, true},
        {"just past it", a + 0x104, a + 0x200, false},
        {"just before it", a + 0x80, a + 0x100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        std::string error;
        ASSERT_TRUE(b.load_raw(code, a, &error)) << error;
        b.count_by_range({{a, a + 24, 0}}, 1);
        b.watch_first_load(c.begin, c.end);
        ASSERT_EQ(b.run().outcome, Outcome::Halted);
        // All six instructions are counted whether or not a load is seen, so watching must not
        // disturb the counting.
        EXPECT_EQ(b.range_counts(), (std::vector<uint64_t>{6, 0}));
        ASSERT_EQ(b.first_load().seen, c.seen);
        if (!c.seen) continue;
        // The block is reported by its first instruction, the lui at a + 8, and not by the lw
        // itself at a + 12.
        EXPECT_EQ(b.first_load().block, a + 8);
        EXPECT_EQ(b.first_load().addr, a + 0x100);
        // Only the first block had run before the one that loads.
        EXPECT_EQ(b.first_load().counts, (std::vector<uint64_t>{2, 0}));
    }
}

TEST(BoardCounting, BudgetIsExactAndEndsWhereItRanOut) {
    // Twelve increments of t0 in one block, then the halt.
    std::vector<uint32_t> words(12, 0x25080001);  // addiu t0, t0, 1
    words.push_back(board::kHaltWord);
    words.push_back(0);
    const std::vector<uint8_t> code = words_to_bytes(words);
    const uint32_t a = LOADER_LINK_ADDR;
    // The twelve increments, the halt and its delay slot form one block, so these budgets all end
    // inside it and the board has to cut it short. A budget of 12 ends just in front of the halt
    // and must still be reported as Budget, not Halted.
    for (uint64_t budget : {1u, 5u, 11u, 12u}) {
        SCOPED_TRACE(budget);
        Board b;
        std::string error;
        ASSERT_TRUE(b.load_raw(code, a, &error)) << error;
        // The first range takes the first two increments and the second the others: a budget of 5
        // gives {2, 3, 0}, with t0 at 5 and the run ending at a + 20.
        b.count_by_range({{a, a + 8, 0}, {a + 8, a + 64, 1}}, 2);
        board::RunLimits limits;
        limits.max_insns = budget;
        const board::RunResult r = b.run(limits);
        ASSERT_EQ(r.outcome, Outcome::Budget) << r.message;
        EXPECT_EQ(b.insn_count(), budget);
        // Exactly those instructions ran, and the run ended at the next one.
        EXPECT_EQ(b.registers().gpr[board::T0], budget);
        EXPECT_EQ(r.pc, a + 4 * uint32_t(budget));
        EXPECT_EQ(b.range_counts(), (std::vector<uint64_t>{std::min<uint64_t>(budget, 2),
                                                           budget > 2 ? budget - 2 : 0, 0}));
    }
    // Enough for all of it: the halt, with every instruction before it counted.
    Board b;
    std::string error;
    ASSERT_TRUE(b.load_raw(code, a, &error)) << error;
    board::RunLimits limits;
    // Twelve increments, the halt and its delay slot make 14. The budget is used up to the last
    // instruction, yet the halt is what must be reported.
    limits.max_insns = 14;
    ASSERT_EQ(b.run(limits).outcome, Outcome::Halted);
    EXPECT_EQ(b.insn_count(), 14u);
}

TEST(BoardRun, NamesFaultsAsMipsDoes) {
    // The expected messages spell out addresses such as 0x80060004, so they depend on this load
    // address.
    const uint32_t a = KERNEL_LOAD_ADDR;
    const uint32_t kBreak = 0x0000000D, kReserved = 0xFC000000;  // opcode 63: none on MIPS32
    const uint32_t kLuiT0Ram = 0x3C088000, kLuiT0Kseg2 = 0x3C08C000;
    const uint32_t kBranchAhead = 0x10000003;  // b +16, to the halt
    // When the faulting instruction is in a delay slot, epc is the address of the branch, as on a
    // real MIPS: the break at a + 8 behind the branch at a + 4 gives a + 4. The bad addresses come
    // from the lui and the offset: 0x80000000 + 2 is no multiple of 4, so the lw is an address
    // error, while 0xC0000000 + 0x10 is aligned but lies in mapped kseg2, where no TLB entry
    // matches.
    struct Case {
        const char* name;
        std::vector<uint32_t> code;  // the halt follows at word 4
        uint32_t epc;
        std::string message;
    } cases[] = {
        {"breakpoint", {0, 0, kBreak, 0}, a + 8, "breakpoint (ExcCode 9, Bp)"},
        {"reserved instruction", {0, kReserved, 0, 0}, a + 4, "reserved instruction (ExcCode 10, RI)"},
        {"address error on load", {kLuiT0Ram, 0x8D090002, 0, 0}, a + 4,  // lw t1, 2(t0)
         "address error on load or fetch (ExcCode 4, AdEL), bad address 0x80000002"},
        {"breakpoint in a delay slot", {0, kBranchAhead, kBreak, 0}, a + 4,
         "breakpoint (ExcCode 9, Bp) in the delay slot of the branch at 0x80060004 (the instruction at 0x80060008)"},
        {"address error on store in a delay slot", {kLuiT0Ram, kBranchAhead, 0xAD000001, 0}, a + 4,  // sw zero, 1(t0)
         "address error on store (ExcCode 5, AdES), bad address 0x80000001 in the delay slot of the branch at "
         "0x80060004"},
        {"TLB miss on store", {kLuiT0Kseg2, 0xAD000010, 0, 0}, a + 4,  // sw zero, 16(t0)
         "TLB miss on store (ExcCode 3, TLBS), bad address 0xc0000010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has four words, so the halt lands at word 4 and its delay slot at word 5. If an
        // expected fault does not come, the run can end at the halt and fail on its outcome
        // instead of running off into empty RAM.
        std::vector<uint32_t> words = c.code;
        words.push_back(board::kHaltWord);
        words.push_back(0);
        Board b;
        std::string error;
        ASSERT_TRUE(b.load_raw(words_to_bytes(words), a, &error)) << error;
        const board::RunResult r = b.run();
        ASSERT_EQ(r.outcome, Outcome::Fault) << board::outcome_name(r.outcome);
        EXPECT_EQ(r.pc, c.epc);
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
}

// ------------------------------------------------------------ cycle model

uint32_t enc_r(uint32_t op, unsigned rs, unsigned rt, unsigned rd, uint32_t fn) {
    // The shift-amount field, bits 6 to 10, stays zero. Nothing is masked, so a register number
    // above 31 would spill into the next field. addu t3, t0, t0 is enc_r(0, 8, 8, 11, 0x21) =
    // 0x01085821.
    return op << 26 | rs << 21 | rt << 16 | rd << 11 | fn;
}
// Without the mask the sign bits of a negative immediate would overwrite the opcode and both
// registers. addiu t0, t0, -1 gives 0x2508FFFF. For a branch, imm counts words from the delay
// slot: the -5 in the loop below leads from the nop at word 6 back to word 1.
uint32_t enc_i(uint32_t op, unsigned rs, unsigned rt, int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}

TEST(BoardCycles, HandWrittenSequences) {
    using namespace board;
    const uint32_t nop = 0;
    const uint32_t mul = enc_r(28, T1, T2, T0, 2);           // mul t0, t1, t2
    const uint32_t use_t0 = enc_r(0, T0, T0, T3, 0x21);      // addu t3, t0, t0
    // Takes its operands in assembler order, rt, offset, base, while enc_i wants the base register
    // first.
    auto lw = [](unsigned rt, int32_t off, unsigned base) { return enc_i(35, base, rt, off); };
    // Every sequence ends in the halt, b . (a beq its counter mispredicts)
    // and its delay slot: 1 + 4 + 1 cycles.
    const uint64_t halt = 6;
    // Each total is one cycle per instruction plus the stalls. For the mul and its use that is 1 +
    // 4 + 1 + 6 = 12; the nop in the next row fills one of the waiting cycles, so that row takes
    // 12 as well. The alternating branch costs 1 for the first addiu, 8 rounds of 6 instructions,
    // and 10 mispredictions of 4 cycles, eight from the beq and two from the bne: 89.
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        // Register number and value, set before the run. The segment in the address decides what a
        // load costs: 0x80100000 goes through the cache, and 0xA0100000 is the uncached view of
        // the same RAM.
        std::vector<std::pair<unsigned, uint32_t>> regs;
        // The last four are the stall cycles by cause and are already part of cycles, not added to
        // it.
        uint64_t cycles, multiply, load, mispredict, cache;
        // Events, not cycles. In the stride row the store and the next four loads each bring in a
        // new line, the load at 4(t3) hits, and the return to the first line misses again: 6
        // misses. One of them evicts the dirty line, so the cache stall is 6 * 30 + 15 = 195.
        uint64_t mispredictions, misses, dirty;
    } cases[] = {
        {"a mul and its use: 4 cycles' wait", {mul, use_t0, kHaltWord, nop}, {},
         1 + 4 + 1 + halt, 4, 0, 4, 0, 1, 0, 0},
        {"a mul, one between, its use: 3", {mul, nop, use_t0, kHaltWord, nop}, {},
         1 + 1 + 3 + 1 + halt, 3, 0, 4, 0, 1, 0, 0},
        {"an uncached load and its use: 1", {lw(T0, 0, T1), use_t0, kHaltWord, nop}, {{T1, 0xA0100000}},
         1 + 1 + 1 + halt, 0, 1, 4, 0, 1, 0, 0},
        {"a load with one between: none", {lw(T0, 0, T1), nop, use_t0, kHaltWord, nop}, {{T1, 0xA0100000}},
         3 + halt, 0, 0, 4, 0, 1, 0, 0},
        // t0 from 8 down to 1: the beq on its low bit alternates, and from
        // its counter's start of 1 every outcome is mispredicted; the loop
        // branch only at its first and last outcome. The halt is reached as
        // a block of its own, which does not run.
        {"a branch that alternates",
         {enc_i(9, ZERO, T0, 8),                     // addiu t0, zero, 8
          enc_i(12, T0, T1, 1),                      // loop: andi t1, t0, 1
          enc_i(4, T1, ZERO, 1),                     // beq t1, zero, +1
          nop,
          enc_i(9, T0, T0, -1),                      // addiu t0, t0, -1
          enc_i(5, T0, ZERO, -5),                    // bne t0, zero, loop
          nop, kHaltWord, nop},
         {}, 1 + 8 * 6 + 10 * 4, 0, 0, 10 * 4, 0, 10, 0, 0},
        // Five lines of one set (8 KiB apart): the store's line is the least
        // recently used when the fifth comes, and is dirty; then a hit, and
        // the first line again, which evicts the clean second.
        {"a stride that misses",
         {enc_i(43, T1, T2, 0),                      // sw t2, 0(t1)
          lw(T4, 0x2000, T1), lw(T4, 0x4000, T1), lw(T4, 0x6000, T1),
          lw(T4, 0, T3),                             // t3 = t1 + 0x8000
          lw(T4, 4, T3), lw(T4, 0, T1), kHaltWord, nop},
         {{T1, 0x80100000}, {T3, 0x80108000}},
         7 + 6 * 30 + 15 + halt, 0, 0, 4, 6 * 30 + 15, 1, 6, 1},
        {"uncached accesses cost nothing", {lw(T4, 0, T1), enc_i(43, T1, T2, 4), kHaltWord, nop},
         {{T1, 0xA0100000}}, 2 + halt, 0, 0, 4, 0, 1, 0, 0},
        // beql t1, zero with t1 = 1, predicted right: its slot (a load that
        // would miss) only takes its cycle.
        {"a branch-likely's annulled slot", {enc_i(20, T1, ZERO, 2), lw(T0, 0, T2), nop, kHaltWord, nop},
         {{T1, 1}, {T2, 0x80100000}}, 1 + 1 + 1 + halt, 0, 0, 4, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        // Off by default; without it the board makes no estimate and the checks below would have
        // nothing to look at.
        config.cycles = true;
        Board b(config);
        std::string error;
        ASSERT_TRUE(b.load_raw(words_to_bytes(c.code), LOADER_LINK_ADDR, &error)) << error;
        for (auto [r, v] : c.regs) b.set_gpr(r, v);
        ASSERT_EQ(b.run().outcome, Outcome::Halted);
        const CycleStats& s = b.cycle_stats();
        EXPECT_EQ(s.total.cycles, c.cycles);
        // The causes are compared one by one, so a stall charged to the wrong cause fails even
        // when the total comes out right.
        EXPECT_EQ(s.total.stall[StallMultiply], c.multiply);
        EXPECT_EQ(s.total.stall[StallLoad], c.load);
        EXPECT_EQ(s.total.stall[StallMispredict], c.mispredict);
        EXPECT_EQ(s.total.stall[StallCache], c.cache);
        EXPECT_EQ(s.mispredictions, c.mispredictions);
        EXPECT_EQ(s.misses, c.misses);
        EXPECT_EQ(s.dirty_evictions, c.dirty);
        // The profile adds up to the same, address by address.
        uint64_t cycles = 0;
        for (const auto& e : b.profile()) cycles += e.cost.cycles;
        EXPECT_EQ(cycles, c.cycles);
    }
}

// --------------------------------------------------------------- boardsim

struct Command {
    // The exit status, or -1 when the program did not exit by itself, for example when a signal
    // ended it.
    int status;
    std::string out, err;
};

// Runs the program through the shell and waits for it. The arguments are pasted in unquoted, so
// the shell splits them at spaces and a path with a space or a shell character in it would not
// arrive whole. The two output files are the same for each call: the redirection empties them
// first, and both are read before the function returns.
Command boardsim(const std::string& args) {
    const std::string out = unique("boardsim.out"), err = unique("boardsim.err");
    const std::string cmd = std::string(BOARDSIM) + " " + args + " >" + out + " 2>" + err;
    const int raw = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // std::system gives a wait status, not the exit status itself, so it has to be unpacked before
    // it can be compared with 0, 1 or 2.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// Counts newline characters, so a last line without one is not counted. A result of 1 thus stands
// for a single line that is properly ended.
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(Boardsim, OutcomesStatusesAndConsole) {
    const std::string boot = check_bootfile();
    // Formatted the way boardsim prints an address, eight digits with leading zeros. The symbol is
    // a link address, which fits because the loader has moved there by the time it halts.
    const std::string halt_at = [] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", *check_elf().symbol("halt"));
        return std::string(buf);
    }();
    // Status 0 means the kernel was entered, 1 that the loader halted, and 2 a fault or an
    // exhausted budget. The console shows low bytes: a1 = 0x41 comes out as A in front of the
    // kernel's own K and newline, and Send with 0x4142 prints just B, the byte 0x42. The err
    // column lists parts that must all occur in the one line of output.
    struct Case {
        std::string args;
        int status;
        std::string out;
        std::vector<std::string> err;
    } cases[] = {
        {"--a1 0x41", 0, "AK\n",
         {"kernel entered at 0x80060000 with a0=0x00000000 a1=0x00000041 a2=0x00000000 a3=0x00000000",
          "the kernel halted at 0x80060018"}},
        {"--a1 65 --a2 -2 --a3 0x7fffffff --stop-at-handoff", 0, "",
         {"a1=0x00000041 a2=0xfffffffe a3=0x7fffffff", "stopped at the hand-off"}},
        {"--a0 1 --max-insns 5000", 2, "", {"budget of 5000 instructions ran out before the hand-off"}},
        {"--a0 2 --a1 0x41", 2, "", {"fault before the hand-off", "UART store of 1 bytes"}},
        {"--a0 4 --a1 0x4142", 1, "B", {"the loader halted at 0x"}},
        {"--a0 0x7", 1, "", {"the loader halted at " + halt_at}},
    };
    for (const auto& c : cases) {
        const Command r = boardsim(boot + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        // The outcome must stay a single line on standard error, whatever the ending.
        EXPECT_EQ(lines(r.err), 1u) << c.args << "\n" << r.err;
        for (const auto& e : c.err) EXPECT_NE(r.err.find(e), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST(Boardsim, RefusesBadArgumentsAndFiles) {
    const std::string boot = check_bootfile();
    const std::string text = unique("not_an_elf.txt");
    std::ofstream(text) << "hello\n";
    const std::string raw = unique("loader.bin");
    {
        // The segment's bare bytes, with no ELF header in front.
        const auto segment = check_elf().segment();
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(segment.data()),
                                                   std::streamsize(segment.size()));
    }
    // The boot file with its segment moved to the last bytes of the RAM.
    const std::string too_high = unique("too_high.elf");
    {
        std::ifstream in(boot, std::ios::binary);
        std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 0x80000000 + 0x04000000 - 8 = 0x83FFFFF8: the start is still inside the default RAM, but
        // just 8 bytes are left there for the segment.
        const uint32_t vaddr = board::kRamBase + board::kDefaultRamSize - 8;
        // Offset 52 + 8 is p_vaddr of the first program header. The shifts 24, 16, 8 and 0 write
        // it big-endian, as 83 FF FF F8.
        for (int i = 0; i < 4; ++i) f[52 + 8 + i] = char(vaddr >> (24 - 8 * i));
        std::ofstream(too_high, std::ios::binary).write(f.data(), std::streamsize(f.size()));
    }
    struct Case {
        std::string args;
        std::string err;
    } cases[] = {
        {"", "no boot file given"},
        {boot + " --a0", "--a0 needs a value"},
        {boot + " --a2 zz", "bad value for --a2: 'zz'"},
        {boot + " --a1 0x100000000", "bad value for --a1"},
        {boot + " --max-insns -5", "bad value for --max-insns"},
        {boot + " --max-insns 12k", "bad value for --max-insns"},
        {boot + " --verbose", "unknown option '--verbose'"},
        {boot + " " + boot, "more than one boot file"},
        {unique("nothing_here.elf"), "nothing_here.elf." + std::to_string(getpid()) + ": cannot be read"},
        {text, text + ": not an ELF file"},
        // The raw image beside the boot file: the message points to the boot file.
        {raw, raw + ": not an ELF file (boardsim takes the boot file, such as build/loader.elf"},
        // Refused before the run: no console output.
        {boot + " --dump-kernel " + unique("no_such_dir") + "/kernel.bin", "/kernel.bin: cannot be written"},
        {boot + " --dump-kernel " + board::work_path(""), ": cannot be written (Is a directory)"},
        {too_high, too_high + ": segment of "},
    };
    for (const auto& c : cases) {
        const Command r = boardsim(c.args);
        // Bad usage shares status 2 with faults and budgets, so the message is what tells them
        // apart. The empty standard output shows that the boot file did not get as far as printing
        // anything.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
}

// --help on standard output, explaining every option it takes; the README
// names each of them.
TEST(Boardsim, HelpOnStandardOutputAndEveryOptionInTheReadme) {
    std::ifstream in(std::string(LOADER_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(readme.empty());
    for (const char* option : {"--help", "-h"}) {
        const Command r = boardsim(option);
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "") << option;
        // rfind with a start position of 0 can match at the very beginning only, so this tests
        // that the help text starts with the usage line.
        EXPECT_EQ(r.out.rfind("usage: boardsim BOOTFILE", 0), 0u) << option << "\n" << r.out;
        for (const char* o : {"--a0", "--max-insns", "--stop-at-handoff", "--dump-kernel", "--stats", "--symbols"})
            EXPECT_NE(r.out.find(std::string("\n  ") + o), std::string::npos) << o << " not explained";
        // The options of the usage line, each in the README.
        const std::string usage = r.out.substr(0, r.out.find("\n\n"));
        // The usage text ends at the first blank line, and each option in it is taken to be
        // written as " [-...". Going on from at + 1 keeps find from returning the same option for
        // ever.
        for (size_t at = usage.find(" [-"); at != std::string::npos; at = usage.find(" [-", at + 1)) {
            // Skips the space and the bracket and stops at the next space or closing bracket: "
            // [--a0 N]" and " [--stats]" give "--a0" and "--stats".
            const std::string name = usage.substr(at + 2, usage.find_first_of(" ]", at + 2) - at - 2);
            // Just the opening backquote is matched, so the README may show the option together
            // with its value inside the same quotes.
            EXPECT_NE(readme.find("`" + name), std::string::npos) << name << " is not in the README";
        }
    }
    EXPECT_NE(readme.find("`--help`"), std::string::npos);
}

TEST(Boardsim, DumpsTheKernelAndPrintsStats) {
    const std::string dump = unique("kernel.dump");
    const Command r = boardsim(check_bootfile() + " --a1 0x41 --dump-kernel " + dump + " --stats");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dump, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // kernel_size as the fixture set it, and the bytes it copied.
    Board b;
    // The same boot is repeated on a board in this process, with the same a0 and a1, to give the
    // reference for both the dumped bytes and the instruction count. It stops at the hand-off, so
    // its RAM is what the dump should hold.
    load_check(b, KERNEL_LOAD_ADDR, Handoff, 0x41);
    board::RunLimits limits;
    limits.stop_at_handoff = true;
    ASSERT_EQ(b.run(limits).outcome, Outcome::Handoff);
    const uint32_t kernel_size = *check_elf().symbol("kernel_end") - *check_elf().symbol("kernel_start");
    EXPECT_EQ(bytes, b.read_bytes(KERNEL_LOAD_ADDR, kernel_size));

    unsigned long long total = 0, before = 0;
    // The two labels cannot be confused: in the second one a space, not a colon, follows
    // "instructions".
    const size_t t = r.err.find("instructions: "), h = r.err.find("instructions before the hand-off: ");
    ASSERT_NE(t, std::string::npos) << r.err;
    ASSERT_NE(h, std::string::npos) << r.err;
    // 14 is the length of the label "instructions: " and 34 that of the longer one, so both parses
    // begin at the number. Reworded labels need new lengths.
    total = std::strtoull(r.err.c_str() + t + 14, nullptr, 10);
    before = std::strtoull(r.err.c_str() + h + 34, nullptr, 10);
    EXPECT_EQ(before, b.insns_before_handoff());
    // boardsim was run without --stop-at-handoff, so the kernel's own instructions come on top of
    // those of the loader.
    EXPECT_GT(total, before);

}

TEST(Boardsim, WithoutAHandoffTheStatusStillTellsHowTheBootEnded) {
    // No kernel to dump: the one outcome line says so, and the status is
    // that of the ending, 1 for a halt as without --dump-kernel.
    struct Case {
        // The modes are Halt, Spin and Unmapped: one ending each by halt, budget and fault, none
        // of which enters the kernel.
        std::string args;
        int status;
        std::string ending;
    } cases[] = {
        {"--a0 7", 1, "the loader halted at 0x"},
        {"--a0 1 --max-insns 5000", 2, "budget of 5000 instructions ran out"},
        {"--a0 3", 2, "fault before the hand-off"},
    };
    for (const auto& c : cases) {
        const std::string dump = unique("never.dump");
        const Command r = boardsim(check_bootfile() + " " + c.args + " --dump-kernel " + dump);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(lines(r.err), 1u) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.ending), std::string::npos) << c.args << "\n" << r.err;
        // Together with the single-line check above, this puts the note about the dump on the same
        // line as the ending.
        EXPECT_NE(r.err.find(dump + " not written: the kernel was never entered"), std::string::npos)
            << c.args << "\n" << r.err;
        // The stream is good only if the file can be opened, so no file may be left behind, not
        // even an empty one.
        EXPECT_FALSE(std::ifstream(dump).good()) << c.args;
    }
}

}  // namespace
