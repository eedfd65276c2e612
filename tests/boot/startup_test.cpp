// startup on the simulated board, with a main sequence that stops at its
// first instruction (tests/fixtures/halt_boot_main.S), so that every
// register and byte is seen as startup left it. Images are linked here with
// payloads of chosen lengths; every address is read from the linked ELF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "boot/memory_map.h"
#include "boot/mips.h"
#include "tests/board/board.h"
#include "tests/board/image_builder.h"
#include "tests/boot/layout_rules.h"

namespace {

using board::Board;
using board::Outcome;
using board::TraceEvent;

struct Image {
    std::string name, path;
    board::ElfImage elf;
    std::vector<uint8_t> payload;
    // Read from the linked ELF. The gap workvars - payload_end is the tail, 0 to 31 bytes, that
    // startup moves along with the image.
    uint32_t payload_start, payload_end, workvars, stack_top;
};

std::vector<uint8_t> payload_of(uint32_t len) {
    std::vector<uint8_t> p(len);
    // The bytes go 0x5D, 0x6A, 0x77 and so on; as 13 is odd, no value returns within 256 bytes, so
    // a word copied to a nearby wrong place shows up.
    for (uint32_t i = 0; i < len; ++i) p[i] = uint8_t(0x5D + i * 13);
    return p;
}

Image link(const std::string& name, uint32_t len) {
    Image img;
    img.name = name;
    // The process id keeps test processes that run at the same time from overwriting each other's
    // ELF.
    img.path = board::work_path("startup_" + name + "." + std::to_string(getpid()) + ".link.elf");
    img.payload = payload_of(len);
    std::string error;
    if (!board::link_loader_image(img.path, {board::target_object("tests/fixtures/halt_boot_main.S")}, img.payload,
                                  &error)) {
        // ASSERT macros cannot be used in a function that returns a value, so failures are added
        // here and an incomplete Image is returned.
        ADD_FAILURE() << error;
        return img;
    }
    auto elf = board::ElfImage::read(img.path, &error);
    if (!elf) {
        ADD_FAILURE() << error;
        return img;
    }
    img.elf = *elf;
    img.payload_start = elf->symbol("PAYLOAD_START").value_or(0);
    img.payload_end = elf->symbol("PAYLOAD_END").value_or(0);
    img.workvars = elf->symbol("WORKVARS_ADDR").value_or(0);
    img.stack_top = elf->symbol("STACK_TOP").value_or(0);
    return img;
}

// Payload lengths chosen against where the payload starts, which only the
// link knows: one ends on a 32-byte boundary (no tail), others leave tails of
// 31 and 1 bytes, the shortest payload is a header alone, and one spans pages.
const std::vector<Image>& images() {
    // Linked once, on first use, and shared by the tests. They pick entries by index (0 no_tail, 1
    // tail31, 4 pages), so a new case belongs at the end.
    static const std::vector<Image> all = [] {
        const Image probe = link("probe", PAYLOAD_HEADER_SIZE);
        // Bytes from the payload's start to the next line: a start 20 bytes into a line gives 12.
        // The outer modulo turns 32 into 0 when the start is already on a line.
        const uint32_t to_line = (32 - probe.payload_start % 32) % 32;
        // Whole lines are added until the length exceeds the header, so the payload still ends on
        // a boundary. One byte more then leaves a tail of 31, and 31 bytes more a tail of 1. This
        // holds because the payload's start does not depend on its length.
        const uint32_t aligned = to_line + 32 * ((PAYLOAD_HEADER_SIZE + 31) / 32 + 1);
        std::vector<Image> v;
        v.push_back(link("no_tail", aligned));
        v.push_back(link("tail31", aligned + 1));
        v.push_back(link("tail1", aligned + 31));
        v.push_back(link("shortest", PAYLOAD_HEADER_SIZE));
        v.push_back(link("pages", 3 * 4096 + 7));
        return v;
    }();
    return all;
}

// Assembles a big-endian word whatever the host's byte order; the caller must make sure that at +
// 3 is inside the vector.
uint32_t word(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Offset of label L (the instruction after bal's delay slot) in the image:
// found from the one bal (bgezal $zero) in startup's code.
uint32_t label_offset(const Image& img) {
    const auto& s = img.elf.segment();
    // boot_main follows startup in the image, so its offset bounds the search to startup's own
    // code.
    const uint32_t end = *img.elf.symbol("boot_main") - LOADER_LINK_ADDR;
    for (uint32_t at = 0; at + 4 <= end; at += 4)
        if ((word(s, at) & 0xFFFF0000) == 0x04110000) return at + 8;
    ADD_FAILURE() << img.name << ": no bal in startup";
    return 0;
}

// Gives each register a value of its own whose low byte is the register number: register 1 gets
// 0x11213101. A wrong value in a failure message thus tells which register it came from.
uint32_t entry_value(unsigned reg) { return 0x01010101u * reg + 0x10203000u; }

// The registers startup may change.
bool scratch(unsigned reg) {
    // a0 is not in this list: startup must keep it, and the register test compares it with the
    // value passed in.
    return reg == board::AT || (reg >= board::T0 && reg <= board::T3) || reg == board::SP || reg == board::RA;
}

struct Boot {
    std::unique_ptr<Board> board;
    board::RunResult result;
    // What was written behind the loaded copy; stays empty when the image runs at its link
    // address, where nothing is moved.
    std::vector<uint8_t> tail;
};

constexpr uint8_t kStale = 0xC3;      // what RAM at the destination held before
constexpr uint8_t kOldWorkvar = 0xE7;  // what the working variables held before

// Boots img at run_at, with RAM from LOADER_LINK_ADDR prefilled, distinct
// tail bytes after the loaded copy, and every register set.
Boot boot(const Image& img, uint32_t run_at, uint32_t a0 = uint32_t(-2)) {
    Boot r;
    board::Config config;
    config.tracing = board::Tracing::Image;
    r.board = std::make_unique<Board>(config);
    Board& b = *r.board;
    const uint32_t span = img.workvars - LOADER_LINK_ADDR;  // image and tail
    // Has to come before load_image: when run_at is the link address, a later fill would overwrite
    // the image. The range goes on past the stack top so that stray stores there show.
    b.fill_memory(LOADER_LINK_ADDR, kStale, span + 32 + STACK_SIZE + 64);
    b.fill_memory(img.workvars, kOldWorkvar, WORKVARS_SIZE);
    std::string error;
    EXPECT_TRUE(b.load_image(img.elf, run_at, &error)) << error;
    if (run_at != LOADER_LINK_ADDR) {
        const uint32_t tail_len = img.workvars - img.payload_end;
        // At most 31 bytes, from 0xA1 to 0xFB, so they don't wrap and stay distinct. None equals
        // kStale or kOldWorkvar, so a tail byte that was not copied cannot pass for a copied one.
        for (uint32_t i = 0; i < tail_len; ++i) r.tail.push_back(uint8_t(0xA1 + 3 * i));
        // Startup copies up to the working variables, past the end of the image, so these bytes
        // must arrive behind the moved payload.
        b.write_memory(run_at + uint32_t(img.elf.segment().size()), r.tail.data(), tail_len);
    }
    for (unsigned reg = 1; reg < 32; ++reg) b.set_gpr(reg, entry_value(reg));
    // Set after the loop, since the loop also gives a0 its pattern value.
    b.set_gpr(board::A0, a0);
    board::RunLimits limits;
    // Bounds a startup that loops forever; the run then ends with an outcome other than Halted.
    limits.max_insns = 4'000'000;
    r.result = b.run(limits);
    return r;
}

// ------------------------------------------------------------------ layout

TEST(StartupLayout, LinkTimeAddressesFollowTheRules) {
    for (const Image& img : images()) {
        SCOPED_TRACE(img.name);
        const auto& seg = img.elf.segment();
        const board::ElfFile link(img.path);
        ASSERT_TRUE(link.valid()) << link.error();
        layout_rules::expect_layout_rules(link, seg, img.payload);
        const uint32_t code_end = *img.elf.symbol("boot_main") + 8;  // the fixture's two instructions
        EXPECT_GE(img.payload_start, code_end);
        // No texts here: what precedes the payload is the fixture's section,
        // which the assembler rounds up to 16 bytes with zeros.
        EXPECT_LT(img.payload_start - code_end, 16u);
        // Addresses in the linked image become offsets into the segment by subtracting the link
        // address.
        for (uint32_t a = code_end; a < img.payload_start; ++a) EXPECT_EQ(seg[a - LOADER_LINK_ADDR], 0) << a;
    }
    // The case list does what it says.
    std::map<std::string, uint32_t> tails;
    for (const Image& img : images()) tails[img.name] = img.workvars - img.payload_end;
    EXPECT_EQ(tails["no_tail"], 0u);
    EXPECT_EQ(tails["tail31"], 31u);
    EXPECT_EQ(tails["tail1"], 1u);
}

// ------------------------------------------------------------- the move

TEST(StartupMove, ImageAndTailLandAtTheLinkAddress) {
    for (const Image& img : images()) {
        SCOPED_TRACE(img.name);
        const Boot r = boot(img, KERNEL_LOAD_ADDR);
        const Board& b = *r.board;
        ASSERT_EQ(r.result.outcome, Outcome::Halted) << r.result.message;
        // The symbol is a link address, so the halt must come from the copy at LOADER_LINK_ADDR
        // and not from the one loaded at KERNEL_LOAD_ADDR.
        EXPECT_EQ(r.result.pc, *img.elf.symbol("boot_main")) << "boot_main runs in the moved copy";
        EXPECT_EQ(b.read_bytes(LOADER_LINK_ADDR, uint32_t(img.elf.segment().size())), img.elf.segment());
        // With no_tail both sides are empty, so this checks something only for images that leave a
        // tail.
        EXPECT_EQ(b.read_bytes(img.payload_end, img.workvars - img.payload_end), r.tail);
        // These bytes held kOldWorkvar before, so zeros here prove that startup cleared them.
        EXPECT_EQ(b.read_bytes(img.workvars, WORKVARS_SIZE), std::vector<uint8_t>(WORKVARS_SIZE, 0));
        // Nothing above the working variables is touched, nor the loaded copy.
        EXPECT_EQ(b.read_bytes(img.workvars + WORKVARS_SIZE, STACK_SIZE + 64),
                  std::vector<uint8_t>(STACK_SIZE + 64, kStale));
        EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR, uint32_t(img.elf.segment().size())), img.elf.segment());
    }
}

TEST(StartupMove, StoresOnlyTheMoveAndTheWorkingVariables) {
    for (uint32_t run_at : {uint32_t(KERNEL_LOAD_ADDR), uint32_t(LOADER_LINK_ADDR)}) {
        const Image& img = images()[1];  // with a tail
        SCOPED_TRACE(testing::Message() << img.name << std::hex << " at " << run_at);
        board::Config config;
        Board b(config);
        std::string error;
        ASSERT_TRUE(b.load_image(img.elf, run_at, &error)) << error;
        // Covers the whole RAM, so a store outside the two expected ranges appears in the list and
        // breaks the comparison.
        b.record_stores(board::kRamBase, board::kRamBase + board::kDefaultRamSize);
        ASSERT_EQ(b.run().outcome, Outcome::Halted);
        std::vector<uint32_t> expected;
        if (run_at != LOADER_LINK_ADDR)
            for (uint32_t a = LOADER_LINK_ADDR; a < img.workvars; a += 4) expected.push_back(a);
        // Expected after the move in both cases: in place, clearing these words is the only
        // storing startup does. workvars lies on a cache line, so the loop above ends exactly
        // where this one begins.
        for (uint32_t a = img.workvars; a < img.workvars + WORKVARS_SIZE; a += 4) expected.push_back(a);
        std::vector<uint32_t> got;
        for (const auto& s : board::stores(b.trace())) {
            EXPECT_EQ(s.size, 4u) << std::hex << s.addr;
            got.push_back(s.addr);
        }
        EXPECT_EQ(got, expected) << "each word once, ascending";
    }
}

TEST(StartupMove, CacheLinesAndOneSyncOnlyWhenMoved) {
    for (const Image& img : images()) {
        for (uint32_t run_at : {uint32_t(KERNEL_LOAD_ADDR), uint32_t(LOADER_LINK_ADDR)}) {
            SCOPED_TRACE(testing::Message() << img.name << std::hex << " at " << run_at);
            const Boot r = boot(img, run_at);
            const Board& b = *r.board;
            ASSERT_EQ(r.result.outcome, Outcome::Halted) << r.result.message;
            std::vector<board::CacheOp> expected;
            if (run_at != LOADER_LINK_ADDR)
                for (uint32_t a = LOADER_LINK_ADDR; a < img.workvars; a += CACHE_LINE_SIZE) {
                    // Per line, the data cache is written back first and the instruction cache
                    // invalidated second; the other way round, a fetch could refill the line from
                    // memory that does not hold the moved code yet. An image and tail of 96 bytes
                    // take 3 lines and so 6 operations.
                    expected.push_back({CACHE_HIT_WRITEBACK_INV_D, a, 0});
                    expected.push_back({CACHE_HIT_INVALIDATE_I, a, 0});
                }
            const std::vector<board::CacheOp> ops = board::cache_ops(b.trace());
            // Fatal, because the loop below indexes ops by the length of expected.
            ASSERT_EQ(ops.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(ops[i].op, expected[i].op) << i;
                EXPECT_EQ(ops[i].addr, expected[i].addr) << i;
                // Run from the loaded copy, not the moved one.
                EXPECT_LT(ops[i].pc, run_at + img.elf.segment().size()) << i;
                EXPECT_GE(ops[i].pc, run_at) << i;
            }
            EXPECT_EQ(board::sync_count(b.trace()), run_at != LOADER_LINK_ADDR ? 1u : 0u);
            // The sync comes after the last cache operation.
            if (run_at != LOADER_LINK_ADDR) {
                ASSERT_FALSE(b.trace().empty());
                size_t last_cache = 0, sync_at = 0;
                for (size_t i = 0; i < b.trace().size(); ++i) {
                    if (b.trace()[i].kind == TraceEvent::Cache) last_cache = i;
                    if (b.trace()[i].kind == TraceEvent::Sync) sync_at = i;
                }
                // The count above has shown that there is exactly one sync. If none were found,
                // sync_at would stay 0 and this would fail.
                EXPECT_GT(sync_at, last_cache);
            }
        }
    }
}

// ------------------------------------------------------------- registers

TEST(StartupRegisters, StackReturnAddressAndUntouchedRegisters) {
    // One image without a tail and one that spans several pages, so the registers are checked
    // after both a short and a long move.
    for (const Image& img : {images()[0], images()[4]}) {
        for (uint32_t run_at : {uint32_t(KERNEL_LOAD_ADDR), uint32_t(LOADER_LINK_ADDR)}) {
            for (uint32_t a0 : {uint32_t(-2), 0u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message() << img.name << std::hex << " at " << run_at << " a0 " << a0);
                const Boot r = boot(img, run_at, a0);
                ASSERT_EQ(r.result.outcome, Outcome::Halted) << r.result.message;
                const board::Registers& regs = r.board->registers();
                // The o32 calling convention lets a called function use 16 bytes above its stack
                // pointer for its argument registers, so boot_main needs them below the stack top.
                EXPECT_EQ(regs.gpr[board::SP], img.stack_top - 16);
                // ra still holds what the bal in startup put there. It therefore points into the
                // copy the board started, not into the moved one, when the two differ.
                EXPECT_EQ(regs.gpr[board::RA], run_at + label_offset(img));
                EXPECT_EQ(regs.gpr[board::A0], a0);
                // Starts at 1 because register 0 is fixed at zero. A register outside scratch()
                // that startup begins to use fails here.
                for (unsigned reg = 1; reg < 32; ++reg) {
                    if (scratch(reg) || reg == board::A0) continue;
                    EXPECT_EQ(regs.gpr[reg], entry_value(reg)) << "register " << std::dec << reg;
                }
                EXPECT_EQ(r.board->read_bytes(img.workvars, WORKVARS_SIZE), std::vector<uint8_t>(WORKVARS_SIZE, 0));
                // No move: at, t2 and t3 are not needed either.
                if (run_at == LOADER_LINK_ADDR) {
                    EXPECT_EQ(regs.gpr[board::AT], entry_value(board::AT));
                    EXPECT_EQ(regs.gpr[board::T2], entry_value(board::T2));
                    EXPECT_EQ(regs.gpr[board::T3], entry_value(board::T3));
                }
            }
        }
    }
}

// --------------------------------------------------------- processor state

TEST(StartupCp0, StatusConfigAndTheClearedRegisters) {
    // status and cause are full register values, while config_k0 is only the K0 field, 0 to 7,
    // which is merged into a Config word of ones below.
    struct Case {
        const char* name;
        uint32_t status, config_k0, cause;
    } cases[] = {
        // BEV, IM7..IM0, KSU, ERL, EXL and IE all set.
        {"everything set", 0x0040FF1F, 2, 0xFFFFFFFF},
        {"already clean", 0x1040FF00, 3, 0},
        {"only error level", 0x00000004, 0, 0x08C00300},
        {"exception level with some IM", 0x0000A502, 7, 0x08C00000},
        // Interrupts on but nothing pending: Cause without IP bits.
        {"interrupts enabled", 0x0000FF01, 2, 0x08800000},
    };
    const Image& img = images()[0];
    for (uint32_t run_at : {uint32_t(KERNEL_LOAD_ADDR), uint32_t(LOADER_LINK_ADDR)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << std::hex << " at " << run_at);
            Board b;
            std::string error;
            ASSERT_TRUE(b.load_image(img.elf, run_at, &error)) << error;
            // Asks for ones in every bit but K0. The board may not accept them all, so the
            // expectations below start from the entry registers and not from this value.
            b.set_cp0(board::Cp0::Config, ~uint32_t(CONF_K0) | c.config_k0);
            b.set_cp0(board::Cp0::Cause, c.cause);
            b.set_cp0(board::Cp0::WatchLo, 0xFFFFFFFF);
            b.set_cp0(board::Cp0::WatchHi, 0xFFFFFFFF);
            b.set_cp0(board::Cp0::Count, 0x12345678);
            b.set_cp0(board::Cp0::Compare, 0x9ABCDEF0);
            b.set_cp0(board::Cp0::Status, c.status);
            const board::RunResult r = b.run();
            ASSERT_EQ(r.outcome, Outcome::Halted) << r.message;

            // The state at entry, as the board took it over; comparing with it separates what
            // startup changed from what the registers cannot hold.
            const board::Cp0State& in = b.entry_registers().cp0;
            const board::Cp0State& out = b.registers().cp0;
            EXPECT_EQ(in.config & CONF_K0, c.config_k0) << "the stand-in boot loader set K0";
            // Only the CU0 bit is set and only the mode bits are cleared; every other bit must
            // come through as it was at entry.
            const uint32_t want_status = (in.status | ST0_CU0) & ~uint32_t(ST0_MODE_BITS);
            const uint32_t want_config = (in.config & ~uint32_t(CONF_K0)) | CONF_K0_WRITE_BACK;
            EXPECT_EQ(out.status, want_status) << std::hex << in.status;
            // Checks the kept bits with a literal mask, independent of the header's constants:
            // 0x0000A502 must leave 0xA500 in them.
            EXPECT_EQ(out.status & 0x0040FF00, c.status & 0x0040FF00) << "BEV and IM kept";
            EXPECT_EQ(out.config, want_config) << std::hex << in.config;
            EXPECT_EQ(out.cause, 0u);
            EXPECT_EQ(out.watchlo, 0u);
            EXPECT_EQ(out.watchhi, 0u);

            // The writes themselves, in order, with the two barriers: the
            // model keeps Count and Compare at zero, so only the trace shows
            // what startup wrote to them.
            struct W {
                TraceEvent::Kind kind;
                uint32_t reg, value;
            };
            // The order matters. The Status write ends the error and exception levels, which hold
            // back interrupts and watch exceptions, so the watch registers and Cause have to be
            // zero before it. Each ehb makes the writes before it take effect for the instructions
            // that follow.
            const std::vector<W> want = {
                {TraceEvent::Mtc0, CP0_WATCHLO, 0},
                {TraceEvent::Mtc0, CP0_WATCHHI, 0},
                {TraceEvent::Mtc0, CP0_CAUSE, 0},
                {TraceEvent::Mtc0, CP0_STATUS, want_status},
                {TraceEvent::Ehb, 0, 0},
                {TraceEvent::Mtc0, CP0_CONFIG, want_config},
                {TraceEvent::Mtc0, CP0_COUNT, 0},
                {TraceEvent::Mtc0, CP0_COMPARE, 0},
                {TraceEvent::Ehb, 0, 0},
            };
            std::vector<TraceEvent> got;
            // Cache operations and the sync are left out, so one expected list serves both the
            // moved and the in-place run.
            for (const auto& e : b.trace())
                if (e.kind == TraceEvent::Mtc0 || e.kind == TraceEvent::Ehb) got.push_back(e);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].kind, want[i].kind) << i;
                EXPECT_EQ(got[i].reg, want[i].reg) << i;
                // CP0 registers that share a number are told apart by the select field, so a right
                // number alone would not prove that the right register was written.
                EXPECT_EQ(got[i].sel, 0u) << i;
                EXPECT_EQ(got[i].value, want[i].value) << i;
            }
        }
    }
}

}  // namespace
