// The per-phase instruction counts of whole boots on the simulated board:
// that they add up, that each phase grows with what it works on, that the
// kernel is counted apart, and that counting leaves the boot as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "decompress/lzma_decoder.h"
#include "tests/board/board.h"
#include "tests/board/boot_stats.h"
#include "tests/board/image_builder.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/stream_writer.h"
#include "tools/mkpayload/payload_builder.h"

namespace {

const std::string kBuild = LOADER_BUILD_DIR;

// A kernel that runs `nops` no-operations and halts, followed by `filler`
// bytes that are never run (random ones, so the payload grows with them).
std::vector<uint8_t> kernel(uint32_t nops, uint32_t filler) {
    std::vector<uint8_t> k(4 * nops, 0);
    for (uint32_t w : {0x1000FFFFu, 0u})
        for (int s = 24; s >= 0; s -= 8) k.push_back(uint8_t(w >> s));
    uint32_t x = 0x2545F491u + filler;
    for (uint32_t i = 0; i < filler; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        k.push_back(uint8_t(x >> 24));
    }
    return k;
}

std::vector<uint8_t> payload_of(const std::vector<uint8_t>& k) {
    std::vector<uint8_t> p;
    std::string error;
    EXPECT_TRUE(mkpayload::build_payload(k, p, error)) << error;
    return p;
}

std::string link(const std::string& name, const std::vector<uint8_t>& payload,
                 const std::vector<std::string>& objects = board::loader_objects()) {
    const std::string out = board::work_path(name + "." + std::to_string(getpid()) + ".link.elf");
    std::string error;
    EXPECT_TRUE(board::link_loader_image(out, objects, payload, &error)) << error;
    return out;
}

board::ElfImage read_elf(const std::string& path) {
    std::string error;
    auto elf = board::ElfImage::read(path, &error);
    EXPECT_TRUE(elf) << error;
    return elf ? *elf : board::ElfImage();
}

struct Boot {
    std::unique_ptr<board::Board> board;
    board::RunResult result;
    board::BootStats stats;
};

// One boot of a link ELF loaded at `at`, counted by phase unless plan is null.
Boot boot(const board::ElfImage& elf, uint32_t at, const board::PhasePlan* plan,
          const board::RunLimits& limits = board::RunLimits()) {
    Boot r;
    board::Config config;
    config.snapshot_at_handoff = true;
    r.board = std::make_unique<board::Board>(config);
    std::string error;
    EXPECT_TRUE(r.board->load_image(elf, at, &error)) << error;
    r.board->set_gpr(board::A0, 0x11);
    r.board->set_gpr(board::A3, uint32_t(-2));
    if (plan) board::count_phases(*r.board, *plan);
    r.result = r.board->run(limits);
    r.stats = board::collect_stats(*r.board, plan);
    return r;
}

board::PhasePlan plan_for(const board::ElfImage& elf, const std::string& map = "") {
    std::string error;
    auto plan = board::plan_phases(elf, map, &error);
    EXPECT_TRUE(plan) << error;
    return plan ? *plan : board::PhasePlan();
}

uint64_t sum_of_phases(const board::BootStats& s) {
    uint64_t sum = 0;
    for (unsigned p = 0; p < board::kPhases; ++p) sum += s.phase[p];
    return sum;
}

uint32_t image_words(const board::ElfImage& elf) {
    return (*elf.symbol("WORKVARS_ADDR") - LOADER_LINK_ADDR) / 4;
}

// ------------------------------------------------------------ whole boots

TEST(BootPhases, AddUpKeepTheKernelApartAndChangeNothing) {
    struct Case {
        const char* name;
        uint32_t nops, filler;
    } cases[] = {{"short kernel", 40, 0}, {"kernel with a tail", 300, 9000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> k = kernel(c.nops, c.filler);
        const board::ElfImage elf = read_elf(link(std::string("phases_") + std::to_string(c.nops), payload_of(k)));
        const board::PhasePlan plan = plan_for(elf);
        EXPECT_TRUE(plan.notes.empty()) << plan.notes.front();

        const Boot counted = boot(elf, KERNEL_LOAD_ADDR, &plan);
        const Boot plain = boot(elf, KERNEL_LOAD_ADDR, nullptr);
        ASSERT_EQ(counted.result.outcome, board::Outcome::Handoff) << counted.result.message;
        EXPECT_EQ(counted.result.kernel_outcome, board::Outcome::Halted) << counted.result.kernel_message;
        const board::BootStats& s = counted.stats;
        ASSERT_TRUE(s.by_phase);

        // The phases are the loader's run, the kernel the rest.
        EXPECT_EQ(sum_of_phases(s), s.loader);
        EXPECT_EQ(s.loader + s.kernel, s.total);
        EXPECT_GE(s.kernel, c.nops);
        EXPECT_LE(s.kernel, c.nops + 8u);
        EXPECT_EQ(s.kernel_size, k.size());
        EXPECT_GT(s.phase[board::PhaseDecode], k.size());
        EXPECT_DOUBLE_EQ(s.decode_per_byte(), double(s.phase[board::PhaseDecode]) / double(k.size()));
        // Each of these runs its loop at least once per line or character.
        EXPECT_GE(s.phase[board::PhaseWriteBack], 2 * ((k.size() + 31) / 32));
        EXPECT_GE(s.phase[board::PhaseConsole], counted.board->console().size());
        EXPECT_GT(s.phase[board::PhaseOther], 0u);

        // Counting only watched.
        EXPECT_EQ(plain.result.outcome, counted.result.outcome);
        EXPECT_EQ(plain.result.kernel_outcome, counted.result.kernel_outcome);
        EXPECT_EQ(plain.result.kernel_pc, counted.result.kernel_pc);
        EXPECT_EQ(plain.board->console(), counted.board->console());
        EXPECT_EQ(plain.board->insn_count(), s.total);
        EXPECT_EQ(plain.board->insns_before_handoff(), s.loader);
        for (unsigned r = 0; r < 32; ++r)
            EXPECT_EQ(plain.board->handoff_registers().gpr[r], counted.board->handoff_registers().gpr[r]) << r;
        EXPECT_EQ(plain.board->handoff_memory(KERNEL_LOAD_ADDR, uint32_t(k.size())), k);
        EXPECT_EQ(counted.board->handoff_memory(KERNEL_LOAD_ADDR, uint32_t(k.size())), k);

        // Stopped at the hand-off: the same loader counts, no kernel.
        board::RunLimits stop;
        stop.stop_at_handoff = true;
        const Boot stopped = boot(elf, KERNEL_LOAD_ADDR, &plan, stop);
        EXPECT_EQ(stopped.stats.kernel, 0u);
        for (unsigned p = 0; p < board::kPhases; ++p)
            EXPECT_EQ(stopped.stats.phase[p], s.phase[p]) << board::phase_name(p);
    }
}

TEST(BootPhases, StartupLoopsScaleWithTheMovedImage) {
    // Images of three sizes: the move must cost a fixed number of
    // instructions per word plus a small set-up, the cache loop the same per
    // line, and neither may take in the rest of startup.
    std::vector<uint64_t> words, moves, caches;
    for (uint32_t filler : {0u, 3000u, 11000u}) {
        const board::ElfImage elf = read_elf(link("scale_" + std::to_string(filler), payload_of(kernel(4, filler))));
        const board::PhasePlan plan = plan_for(elf);
        const Boot b = boot(elf, KERNEL_LOAD_ADDR, &plan);
        ASSERT_EQ(b.result.outcome, board::Outcome::Handoff) << b.result.message;
        words.push_back(image_words(elf));
        moves.push_back(b.stats.phase[board::PhaseMove]);
        caches.push_back(b.stats.phase[board::PhaseCacheLoop]);

        // Already at the link address: no move, no cache loop.
        const Boot in_place = boot(elf, LOADER_LINK_ADDR, &plan);
        ASSERT_EQ(in_place.result.outcome, board::Outcome::Handoff) << in_place.result.message;
        EXPECT_EQ(in_place.stats.phase[board::PhaseMove], 0u);
        EXPECT_EQ(in_place.stats.phase[board::PhaseCacheLoop], 0u);
        // The same boot otherwise: startup's own path differs by a handful.
        EXPECT_EQ(in_place.stats.phase[board::PhaseDecode], b.stats.phase[board::PhaseDecode]);
        EXPECT_EQ(in_place.stats.phase[board::PhaseConsole], b.stats.phase[board::PhaseConsole]);
    }
    ASSERT_GT(words[1], words[0]);
    ASSERT_GT(words[2], words[1]);
    struct Loop {
        const char* name;
        const std::vector<uint64_t>& counts;
        uint64_t per;  // words per unit
    } loops[] = {{"move", moves, 1}, {"cache loop", caches, CACHE_LINE_SIZE / 4}};
    for (const auto& l : loops) {
        SCOPED_TRACE(l.name);
        const uint64_t u0 = words[0] / l.per, u2 = words[2] / l.per;
        ASSERT_EQ((l.counts[2] - l.counts[0]) % (u2 - u0), 0u);
        const uint64_t each = (l.counts[2] - l.counts[0]) / (u2 - u0);
        EXPECT_GE(each, 2u);
        EXPECT_LE(each, 8u);
        for (size_t i = 0; i < 3; ++i) {
            const uint64_t units = words[i] / l.per;
            ASSERT_GE(l.counts[i], each * units) << i;
            EXPECT_LE(l.counts[i] - each * units, 8u) << "set-up of image " << i;
        }
    }
}

TEST(BootPhases, TableFillTakesTheTableAndNoMore) {
    // The fill stores every entry once; anything near the decode's count
    // would mean the decode was taken for the fill, nothing near the table's
    // size that the fill was taken for the decode.
    struct Case {
        uint32_t lc, lp;
    } cases[] = {{0, 0}, {1, 2}, {3, 1}};
    const std::vector<uint8_t> k = kernel(8, 6000);
    for (const auto& c : cases) {
        SCOPED_TRACE("lc " + std::to_string(c.lc) + " lp " + std::to_string(c.lp));
        lzma_payload::stream_options o;
        o.lc = c.lc;
        o.lp = c.lp;
        o.pb = 2;
        const board::ElfImage elf =
            read_elf(link("fill_" + std::to_string(c.lc) + std::to_string(c.lp), lzma_payload::make_payload(k, o)));
        const board::PhasePlan plan = plan_for(elf);
        const Boot b = boot(elf, KERNEL_LOAD_ADDR, &plan);
        ASSERT_EQ(b.result.outcome, board::Outcome::Handoff) << b.result.message;
        ASSERT_TRUE(b.board->first_load().seen);
        const uint64_t entries = lzma::prob_table_count(c.lc, c.lp);
        EXPECT_GE(b.stats.phase[board::PhaseTableFill], entries);
        EXPECT_LE(b.stats.phase[board::PhaseTableFill], 4 * entries + 64);
        EXPECT_GT(b.stats.phase[board::PhaseDecode], 4 * entries + 64);
    }
}

TEST(BootPhases, ConsoleHelpersCountAsConsoleThroughTheLinkMap) {
    // The print engine's fatal path runs a local helper of the console code:
    // with the link map it is console output, without it other.
    const std::string path = kBuild + "/console_test.link.elf";
    const board::ElfImage elf = read_elf(path);
    const board::PhasePlan with_map = plan_for(elf);
    const board::PhasePlan without_map = plan_for(elf, board::work_path("no.such.map"));
    EXPECT_TRUE(with_map.notes.size() < without_map.notes.size());

    auto run = [&](const board::PhasePlan& plan) {
        board::Board b;
        std::string error;
        EXPECT_TRUE(b.load_image(elf, KERNEL_LOAD_ADDR, &error)) << error;
        b.set_gpr(board::A0, 3);  // an over-long field
        board::count_phases(b, plan);
        EXPECT_EQ(b.run().outcome, board::Outcome::Halted);
        EXPECT_NE(b.console().find("fatal error in lp_Print!"), std::string::npos) << b.console();
        return board::collect_stats(b, &plan);
    };
    const board::BootStats a = run(with_map), b = run(without_map);
    EXPECT_EQ(a.loader, b.loader);
    EXPECT_GT(a.phase[board::PhaseConsole], b.phase[board::PhaseConsole]);
    EXPECT_EQ(a.phase[board::PhaseConsole] - b.phase[board::PhaseConsole],
              b.phase[board::PhaseOther] - a.phase[board::PhaseOther]);
}

// ------------------------------------------------------------ boardsim

struct Command {
    int status;
    std::string out, err;
};

Command boardsim(const std::string& args) {
    const std::string out = board::work_path("boot_phases_out." + std::to_string(getpid()));
    const std::string err = out + ".err";
    const int rc = std::system((std::string(BOARDSIM) + " " + args + " >" + out + " 2>" + err).c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

// The value of "label: N" in boardsim's report, or -1.
long long figure(const std::string& err, const std::string& label) {
    const size_t at = err.find("\n" + label + ": ");
    if (at == std::string::npos) return -1;
    return std::strtoll(err.c_str() + at + label.size() + 3, nullptr, 10);
}

TEST(BootPhases, BoardsimReportsThePhasesOnlyFromTheImagesOwnSymbols) {
    const std::vector<uint8_t> k = kernel(16, 500);
    const std::string link_elf = link("sim", payload_of(k));
    const std::string other_elf = link("sim_other", payload_of(kernel(17, 500)));
    // boot file beside its link ELF: x.elf next to x.link.elf
    const std::string bootfile = link_elf.substr(0, link_elf.size() - 9) + ".elf";
    const std::string lone = board::work_path("lone." + std::to_string(getpid()) + ".elf");
    std::string error;
    ASSERT_TRUE(board::write_boot_file(bootfile, read_elf(link_elf).segment(), &error)) << error;
    ASSERT_TRUE(board::write_boot_file(lone, read_elf(link_elf).segment(), &error)) << error;

    const Command bare = boardsim(bootfile);
    ASSERT_EQ(bare.status, 0) << bare.err;

    struct Case {
        std::string args;
        int status;
        bool phases;
        const char* err;  // a part of standard error
    } cases[] = {
        {bootfile + " --stats", 0, true, "decode instructions per output byte: "},
        {lone + " --stats --symbols " + link_elf, 0, true, "outside decode and console output: "},
        {lone + " --stats", 0, false, "phases need the loader's symbols"},
        {bootfile + " --stats --symbols " + other_elf, 2, false, "not the link ELF of"},
        {bootfile + " --stats --symbols " + lone + ".none", 2, false, "cannot be read"},
        {bootfile + " --stats --symbols", 2, false, "--symbols needs a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Command r = boardsim(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status != 0) continue;
        EXPECT_EQ(r.out, bare.out);
        const std::string err = "\n" + r.err;
        const long long total = figure(err, "total"), loader = figure(err, "instructions before the hand-off");
        ASSERT_GT(loader, 0);
        EXPECT_EQ(total, loader + figure(err, "kernel, after the hand-off"));
        long long sum = 0;
        for (unsigned p = 0; p < board::kPhases; ++p) {
            const long long v = figure(err, std::string("phase ") + board::phase_name(p));
            EXPECT_EQ(v >= 0, c.phases) << board::phase_name(p);
            sum += v;
        }
        if (c.phases) {
            EXPECT_EQ(sum, loader);
        }
    }
}

// The figure --stats gives before the hand-off is the smallest budget that
// reaches it, and a budget that ends early is counted in the phase it ended in.
TEST(BootPhases, CountBeforeTheHandoffIsTheBudgetThatReachesIt) {
    const std::string link_elf = link("budget", payload_of(kernel(16, 3000)));
    const std::string bootfile = link_elf.substr(0, link_elf.size() - 9) + ".elf";
    std::string error;
    ASSERT_TRUE(board::write_boot_file(bootfile, read_elf(link_elf).segment(), &error)) << error;
    const Command full = boardsim(bootfile + " --stats --stop-at-handoff");
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string all = "\n" + full.err;
    const long long before = figure(all, "instructions before the hand-off");
    ASSERT_GT(before, 0) << full.err;
    auto phase = [](const std::string& err, board::Phase p) {
        return figure(err, std::string("phase ") + board::phase_name(p));
    };

    struct Case {
        long long budget;
        int status;
        const char* ending;
    } cases[] = {{before, 0, "the kernel was stopped at the hand-off"},
                 {before - 1, 2, "ran out before the hand-off"}};
    for (const auto& c : cases) {
        const Command r = boardsim(bootfile + " --stop-at-handoff --max-insns " + std::to_string(c.budget));
        EXPECT_EQ(r.status, c.status) << c.budget << "\n" << r.err;
        EXPECT_NE(r.err.find(c.ending), std::string::npos) << c.budget << "\n" << r.err;
    }

    // Halfway through the decode: everything after it is still to come.
    const long long budget = before - phase(all, board::PhaseWriteBack) - phase(all, board::PhaseConsole) -
                             phase(all, board::PhaseOther) - phase(all, board::PhaseDecode) / 2;
    const Command part = boardsim(bootfile + " --stats --max-insns " + std::to_string(budget));
    EXPECT_EQ(part.status, 2) << part.err;
    const std::string err = "\n" + part.err;
    EXPECT_EQ(figure(err, "instructions before the hand-off"), budget);
    long long sum = 0;
    for (unsigned p = 0; p < board::kPhases; ++p) sum += phase(err, board::Phase(p));
    EXPECT_EQ(sum, budget);
    EXPECT_GT(phase(err, board::PhaseDecode), 0) << part.err;
    EXPECT_EQ(phase(err, board::PhaseWriteBack), 0) << part.err;
    EXPECT_LE(phase(err, board::PhaseOther), phase(all, board::PhaseOther)) << part.err;
}

// The value of "label: X" as a real number, or -1.
double real_figure(const std::string& err, const std::string& label) {
    const size_t at = err.find("\n" + label + ": ");
    if (at == std::string::npos) return -1;
    return std::strtod(err.c_str() + at + label.size() + 3, nullptr);
}

TEST(BootPhases, BoardsimCountsDecisionsAndEstimatesCycles) {
    // 200 literals of nine decisions each (IsMatch and eight bits); a match
    // at distance 200 (slot 15: IsMatch, IsRep, Choice, three Low bits, six
    // slot bits, two direct bits, four Align bits); a short rep (four); and a
    // literal against the match byte (nine).
    stream_writer w(1, 2, 2);
    for (uint32_t i = 0; i < 200; ++i) w.literal(uint8_t(i * 7));
    w.match(200, 2);
    w.short_rep();
    w.literal(0x5A);
    const std::vector<uint8_t> stream = w.finish();
    const uint32_t size = uint32_t(w.expected().size());
    ASSERT_EQ(size, 204u);
    std::vector<uint8_t> payload = lzma_payload::header(lzma_payload::properties_byte(1, 2, 2), 1u << 16, size);
    payload.insert(payload.end(), stream.begin(), stream.end());
    const std::string link_elf = link("decisions", payload);
    const std::string bootfile = link_elf.substr(0, link_elf.size() - 9) + ".elf";
    std::string error;
    ASSERT_TRUE(board::write_boot_file(bootfile, read_elf(link_elf).segment(), &error)) << error;

    const std::string profile = bootfile + ".profile";
    const Command r = boardsim(bootfile + " --stop-at-handoff --stats --cycles --profile " + profile);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string err = "\n" + r.err;
    const size_t at = err.find("\ndecisions per output byte: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    double all = 0, coded = 0, direct = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + at, "\ndecisions per output byte: %lf (%lf with a table entry, %lf direct)", &all,
                          &coded, &direct),
              3)
        << r.err;
    EXPECT_NEAR(coded * size, 200 * 9 + 16 + 4 + 9, 0.2);
    EXPECT_NEAR(direct * size, 2, 0.2);

    // The cycles of the phases add up to the whole, and so do the
    // profile's; no phase takes fewer cycles than instructions.
    const long long cycles = figure(err, "estimated cycles before the hand-off");
    ASSERT_GT(cycles, figure(err, "instructions before the hand-off"));
    long long sum = 0;
    for (unsigned p = 0; p < board::kPhases; ++p) {
        const long long v = figure(err, std::string("cycles, phase ") + board::phase_name(p));
        EXPECT_GE(v, figure(err, std::string("phase ") + board::phase_name(p))) << board::phase_name(p);
        sum += v;
    }
    EXPECT_EQ(sum, cycles);
    EXPECT_GE(real_figure(err, "decode cycles per output byte"),
              real_figure(err, "decode instructions per output byte"));
    const double decode_cycles = double(figure(err, "cycles, phase decode"));
    EXPECT_NEAR(real_figure(err, "estimated decode time at 400 MHz"), decode_cycles / 400e3, 0.0006) << r.err;
    EXPECT_GT(decode_cycles, 0);
    std::ifstream in(profile);
    long long profiled = 0, count = 0, pc_cycles = 0;
    std::string line, pc;
    while (std::getline(in, line))
        if (line[0] != '#' && std::istringstream(line) >> pc >> count >> pc_cycles) profiled += pc_cycles;
    EXPECT_EQ(profiled, cycles);
}

}  // namespace
