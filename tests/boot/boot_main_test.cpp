// Board tests of the boot sequence's own routines in the shipped image: the
// main sequence's steps in order, and the kernel write-back on ranges the
// main sequence itself never has.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "boot/mips.h"
#include "tests/board/board.h"
#include "tests/board/image_builder.h"
#include "tests/harness/boot_checks.h"
#include "tests/harness/test_support.h"

namespace {

const std::string kBuild = LOADER_BUILD_DIR;
using boot_checks::banner;
using boot_checks::expect_lines;
using boot_checks::header;
using boot_checks::hex8;
using boot_checks::link_with;
using test_support::on_the_wire;
using test_support::read_file;

// The log of one boot as readable steps: the text that reached the UART
// between two other events, stores to the working variables by name, cache
// operations, barriers and CP0 writes, and the jump into the kernel.
std::vector<std::string> boot_steps(const board::Board& b, uint32_t workvars) {
    static const char* const names[] = {"payload_left", "payload_ptr", "lc", "lp", "pb",
                                        "prob_table_addr", "kernel_size", "kernel_load_addr"};
    std::vector<std::string> steps;
    for (const board::TraceEvent& e : b.trace()) {
        using K = board::TraceEvent;
        if (e.kind == K::UartStore) {
            if (steps.empty() || steps.back().rfind("uart ", 0) != 0) steps.push_back("uart ");
            steps.back() += char(e.value & 0xFF);
        } else if (e.kind == K::Store) {
            steps.push_back(std::string(names[(e.addr - workvars) / 4 % 8]) + "=" + hex8(e.value));
        } else if (e.kind == K::Cache) {
            steps.push_back((e.reg == CACHE_HIT_WRITEBACK_INV_D ? "dcache writeback "
                             : e.reg == CACHE_HIT_INVALIDATE_I  ? "icache invalidate "
                                                                : "cache ") +
                            hex8(e.value));
        } else if (e.kind == K::Handoff) {
            steps.push_back("jump to " + hex8(e.value));
        } else {
            steps.push_back(e.kind == K::Sync ? "sync" : e.kind == K::Ehb ? "ehb" : "mtc0");
        }
    }
    return steps;
}

TEST(BootTest, MainSequenceRunsItsStepsInOrder) {
    std::string error;
    const auto link = board::ElfImage::read(kBuild + "/loader.link.elf", &error);
    ASSERT_TRUE(link) << error;
    const uint32_t workvars = link->symbol("WORKVARS_ADDR").value_or(0);
    const uint32_t kernel_size = uint32_t(read_file(kBuild + "/default_kernel.bin").size());
    ASSERT_NE(kernel_size, 0u);

    board::Board b;
    const auto boot_file = board::ElfImage::read(kBuild + "/loader.elf", &error);
    ASSERT_TRUE(boot_file && b.load_image(*boot_file, boot_file->segment_vaddr(), &error)) << error;
    b.record_stores(workvars, workvars + 32);
    board::RunLimits limits;
    limits.stop_at_handoff = true;
    const board::RunResult r = b.run(limits);
    ASSERT_EQ(r.outcome, board::Outcome::Handoff) << r.message;

    const std::vector<std::string> all = boot_steps(b, workvars);
    std::size_t at = 0;
    while (at < all.size() && all[at].rfind("uart ", 0) != 0) ++at;  // startup's own steps
    const std::vector<std::string> steps(all.begin() + std::ptrdiff_t(at), all.end());
    // Only stores between two steps: reading the header and decoding.
    const auto skip_stores = [&](std::size_t from) {
        while (from < steps.size() && steps[from].find('=') != std::string::npos) ++from;
        return from;
    };
    std::vector<std::string> want = {
        "uart " + banner(),
        "kernel_load_addr=" + hex8(KERNEL_LOAD_ADDR),
        "payload_ptr=" + hex8(link->symbol("PAYLOAD_START").value_or(0)),
        "payload_left=" + hex8(link->symbol("PAYLOAD_LENGTH").value_or(0)),
    };
    ASSERT_GE(steps.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4), want);
    std::size_t i = skip_stores(4);
    ASSERT_LT(i, steps.size());
    EXPECT_EQ(steps[i], "uart " + on_the_wire("Decompressing kernel... "));
    i = skip_stores(i + 1);

    // After "done!" only the kernel write-back, line by line, then the start
    // message and the jump.
    want = {"uart " + on_the_wire("done!\n")};
    for (uint32_t line = KERNEL_LOAD_ADDR; line <= KERNEL_LOAD_ADDR + kernel_size - 1; line += 32) {
        want.push_back("dcache writeback " + hex8(line));
        want.push_back("icache invalidate " + hex8(line));
    }
    want.push_back("uart " + on_the_wire("Starting kernel at 80060000...\n\n"));
    want.push_back("jump to " + hex8(KERNEL_LOAD_ADDR));
    EXPECT_EQ(std::vector<std::string>(steps.begin() + std::ptrdiff_t(std::min(i, steps.size())), steps.end()), want);

    // A jump, not a call: the kernel finds in ra what boot_main left there,
    // not the address after the jump.
    const board::TraceEvent& jump = b.trace().back();
    ASSERT_EQ(jump.kind, board::TraceEvent::Handoff);
    const uint32_t insn = b.read_word(jump.pc);
    EXPECT_EQ(insn & 0xFC1FF83Fu, 0x00000008u) << "not a jr: " << hex8(insn) << " at " << hex8(jump.pc);
    EXPECT_NE(b.handoff_registers().gpr[board::RA], jump.pc + 8);
}

// The write-back routine of the loader on ranges the main sequence itself
// never has: start off a line boundary.
TEST(KernelWriteBackTest, TreatsEveryLineOfTheRangeOnce) {
    const board::ElfImage elf = link_with("writeback",
                                      {board::target_object("tests/fixtures/writeback_boot_main.cpp"),
                                       board::target_object("boot/kernel_write_back.cpp")},
                                      header(0x6D, 1));
    std::string error;
    struct Case {
        uint32_t start, size, lines;
    };
    const Case cases[] = {
        {0x80060000, 1, 1},  {0x80060000, 2, 1},  {0x80060000, 32, 1}, {0x80060000, 33, 2},
        {0x80060000, 64, 2}, {0x80060000, 65, 3}, {0x80060010, 32, 2}, {0x8006001F, 2, 2},
        {0x8006001F, 1, 1},  {0x80060010, 16, 1},
    };
    for (const auto& c : cases) {
        const std::string name = hex8(c.start) + "+" + std::to_string(c.size);
        board::Board b;
        ASSERT_TRUE(b.load_image(elf, elf.segment_vaddr(), &error)) << error;  // at its link address: no move
        b.set_gpr(board::A0, c.start);
        b.set_gpr(board::A1, c.size);
        const board::RunResult r = b.run();
        ASSERT_EQ(r.outcome, board::Outcome::Halted) << name << ": " << r.message;
        const std::vector<board::CacheOp> ops = board::cache_ops(b.trace());
        EXPECT_EQ(ops.size(), 2 * c.lines) << name;
        expect_lines(ops, c.start, c.size, name);
        EXPECT_EQ(board::sync_count(b.trace()), 0u) << name;
    }
}

}  // namespace
