// boardsim: boots a boot file on the simulated board (boardsim --help).
//
// The console bytes go to standard output as sent; one line on standard
// error tells how the run ended. --stats adds the instructions run, by phase
// of the loader when its link ELF is known: --symbols, or the .link.elf
// beside the boot file. --cycles adds the 24Kc cycle estimate of the run
// before the hand-off (tests/board/timing_model.h), by phase with --stats;
// --profile writes the instructions and cycles of every address to FILE.
// Exit status: 0 the kernel was entered, 1 the loader halted (with or
// without --dump-kernel), 2 an error, a fault or an exhausted budget before
// the hand-off.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "boot/memory_map.h"
#include "tests/board/board.h"
#include "tests/board/boot_stats.h"
#include "tests/board/cycle_report.h"
#include "tests/board/decisions.h"

namespace {

// One budget shared by loader and kernel. It is also the number printed for --max-insns in the
// help text.
constexpr uint64_t kDefaultMaxInsns = 4'000'000'000ull;

constexpr const char* kUsage =
    "usage: boardsim BOOTFILE [--a0 V] [--a1 V] [--a2 V] [--a3 V] [--max-insns N]\n"
    "                [--stop-at-handoff] [--dump-kernel FILE] [--stats] [--symbols FILE]\n"
    "                [--cycles] [--profile FILE]\n";

// Used as a printf format, unlike kUsage, which is passed as an argument. It must keep exactly one
// %llu, filled from kDefaultMaxInsns, and any literal percent sign added here has to be doubled.
constexpr const char* kHelp =
    "Boots BOOTFILE (an ELF boot file such as build/loader.elf) on a simulated\n"
    "24Kc with 64 MiB of RAM and the console UART. The console goes to standard\n"
    "output; one line on standard error says how the run ended.\n"
    "\n"
    "  --a0 V ... --a3 V   the registers the boot loader leaves (decimal, 0x-hex, negative)\n"
    "  --max-insns N       at most N instructions, loader and kernel (default %llu)\n"
    "  --stop-at-handoff   end the run at the kernel's first instruction\n"
    "  --dump-kernel FILE  write the kernel image as it was in RAM at the hand-off\n"
    "  --stats             instruction counts on standard error, by phase of the loader\n"
    "  --symbols FILE      the loader's link ELF for --stats (default: BOOTFILE's\n"
    "                      .link.elf beside it)\n"
    "  --cycles            an estimate of the 24Kc's cycles before the hand-off, by\n"
    "                      phase with --stats (the model: tests/board/timing_model.h)\n"
    "  --profile FILE      write the instructions and estimated cycles of every address\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 the kernel was entered (whatever it did then), 1 the loader\n"
    "halted, 2 an error, a fault or an exhausted budget before the hand-off.\n";

// Returns the exit status for an error, so main can leave with "return usage(...)" at the point
// where the mistake is found.
int usage(const std::string& why) {
    std::fprintf(stderr, "boardsim: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// Whether path can take the dump, without leaving a file behind: the dump
// itself is written only after the run.
bool writable(const std::string& path, std::string* why) {
    // Opened without O_TRUNC, so a file already there keeps its contents if the run later ends
    // without a dump.
    const int existing = open(path.c_str(), O_WRONLY);
    if (existing >= 0) {
        close(existing);
        return true;
    }
    // Only a missing file is worth trying to create. On any other failure errno still holds the
    // reason and goes to *why below; if the creation fails, errno is that of the second open.
    if (errno == ENOENT) {
        // O_EXCL makes sure the file is one created here. If another process makes it between the
        // two opens, this call fails and the unlink below can't remove that process's file.
        const int created = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (created >= 0) {
            close(created);
            unlink(path.c_str());
            return true;
        }
    }
    *why = std::strerror(errno);
    return false;
}

// Fixed width of eight digits: 0x1f gives "0x0000001f", ten characters plus the terminator, which
// fits the buffer.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Gives the end of a sentence whose subject the caller has already printed: main writes "the
// kernel " before it. The message is used for a fault alone.
std::string ending(board::Outcome outcome, uint32_t pc, const std::string& message) {
    switch (outcome) {
    case board::Outcome::Halted: return "halted at " + hex(pc);
    case board::Outcome::Fault: return "faulted at " + hex(pc) + ": " + message;
    case board::Outcome::Budget: return "ran out of its instruction budget at " + hex(pc);
    case board::Outcome::Handoff: return "was stopped at the hand-off";
    }
    // Reached only by a value outside the cases above. With no default label, a compiler that
    // warns about switches can point out a newly added outcome.
    return "?";
}


}  // namespace

int main(int argc, char** argv) {
    std::string bootfile, dump_file, symbols_file, profile_file;
    // A register not given on the command line enters the loader as zero.
    uint32_t args[4] = {};
    uint64_t max_insns = kDefaultMaxInsns;
    bool stop_at_handoff = false, stats = false, cycles = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next word as the option's operand and moves i past it, so the loop doesn't
        // read it again. The word is taken whatever it looks like, which is what lets "--a1 -1"
        // work. At the end of the line it returns false and leaves i and *out alone.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        // Acts at once: arguments after it are not looked at, while a mistake before it has
        // already ended the program.
        if (a == "-h" || a == "--help") {
            std::printf("%s\n", kUsage);
            std::printf(kHelp, static_cast<unsigned long long>(kDefaultMaxInsns));
            return 0;
        } else if (a == "--a0" || a == "--a1" || a == "--a2" || a == "--a3") {
            if (!value(&v)) return usage(a + " needs a value");
            auto parsed = board::parse_value(v);
            if (!parsed) return usage("bad value for " + a + ": '" + v + "'");
            // The register number is the fourth character: for "--a2", a[3] is '2', which selects
            // args[2].
            args[a[3] - '0'] = *parsed;
        } else if (a == "--max-insns") {
            if (!value(&v)) return usage(a + " needs a value");
            char* end = nullptr;
            // strtoull accepts a leading minus and wraps the result, so "-1" would turn into the
            // largest 64-bit budget instead of an error.
            if (v.empty() || v[0] == '-') return usage("bad value for --max-insns: '" + v + "'");
            // Base 0 reads decimal, 0x-hex and, after a leading zero, octal: "010" means 8.
            max_insns = std::strtoull(v.c_str(), &end, 0);
            // end stops at the first character that isn't part of the number, so "100k" is refused
            // and not read as 100.
            if (*end != '\0' || max_insns == 0) return usage("bad value for --max-insns: '" + v + "'");
        } else if (a == "--stop-at-handoff") {
            stop_at_handoff = true;
        } else if (a == "--dump-kernel") {
            if (!value(&dump_file)) return usage(a + " needs a file name");
        } else if (a == "--stats") {
            stats = true;
        } else if (a == "--cycles") {
            cycles = true;
        } else if (a == "--profile") {
            if (!value(&profile_file)) return usage(a + " needs a file name");
            // The profile lists estimated cycles, so the cycle model must run. This also prints
            // the cycle report on standard error, as if --cycles had been given.
            cycles = true;
        } else if (a == "--symbols") {
            if (!value(&symbols_file)) return usage(a + " needs a file name");
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not treated as an option; it falls through and counts as the boot
            // file's name.
            return usage("unknown option '" + a + "'");
        } else if (bootfile.empty()) {
            bootfile = a;
        } else {
            return usage("more than one boot file: '" + bootfile + "' and '" + a + "'");
        }
    }
    if (bootfile.empty()) return usage("no boot file given");
    // Tested before the board runs, so that a bad path is reported at once and not after a long
    // simulation.
    if (std::string why; !dump_file.empty() && !writable(dump_file, &why)) {
        std::fprintf(stderr, "boardsim: %s: cannot be written (%s)\n", dump_file.c_str(), why.c_str());
        return 2;
    }

    board::Config config;
    config.tracing = board::Tracing::Off;
    // kernel_size as the hand-off left it, for the per-byte figure.
    config.snapshot_at_handoff = !dump_file.empty() || stats || cycles;
    config.cycles = cycles;
    // The board takes its configuration here, so the snapshot and cycle settings must be complete
    // by this point.
    board::Board b(config);
    std::string error;
    auto boot_elf = board::ElfImage::read(bootfile, &error);
    if (!boot_elf || !b.load_image(*boot_elf, boot_elf->segment_vaddr(), &error)) {
        // The raw image lies beside the boot file and is an easy mistake.
        if (!boot_elf && error.find("not an ELF file") != std::string::npos)
            error += " (boardsim takes the boot file, such as build/loader.elf, not the raw image loader.bin)";
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return 2;
    }
    // Phases only from the link ELF of this very image; one named on the
    // command line must be that, one found beside the boot file may not be.
    std::optional<board::PhasePlan> plan;
    // Why there are no phases, when the run goes on without them. It becomes the first note of the
    // statistics.
    std::string plan_note;
    if (stats || cycles) {
        const bool named = !symbols_file.empty();
        const std::string path = named ? symbols_file : board::symbols_beside(bootfile);
        std::string why;
        auto link_elf = board::ElfImage::read(path, &why);
        // If the read failed, neither branch runs and why keeps the read error. Otherwise why is
        // set by the mismatch or by plan_phases, so a missing plan comes with its reason.
        if (link_elf && !board::same_image(*link_elf, *boot_elf))
            why = path + ": not the link ELF of " + bootfile + " (its image differs)";
        else if (link_elf)
            plan = board::plan_phases(*link_elf, "", &why);
        // A file asked for by name has to work, so this ends the program. Without --symbols the
        // same failure only costs the split by phase.
        if (!plan && named) {
            std::fprintf(stderr, "boardsim: %s\n", why.c_str());
            return 2;
        }
        if (plan) {
            // The counters have to be set up before b.run, since they are filled while
            // instructions execute.
            board::count_phases(b, *plan);
            // The stores recorded in this range are the input of the decisions figure at the end,
            // which is printed with --stats alone.
            if (auto table = board::prob_table_range(*link_elf); table && stats)
                b.count_word_stores(table->first, table->second);
        } else {
            plan_note = why;
        }
    }
    // Relies on the four argument registers having consecutive numbers from A0.
    for (unsigned i = 0; i < 4; ++i) b.set_gpr(board::A0 + i, args[i]);

    board::RunLimits limits;
    limits.max_insns = max_insns;
    limits.stop_at_handoff = stop_at_handoff;
    const board::RunResult r = b.run(limits);

    // The console is collected during the run and printed in one piece afterwards. fwrite with a
    // length passes on zero bytes that a string function would stop at.
    const std::string out = b.console();
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Standard output may be buffered; flushing keeps the console text ahead of the outcome line
    // when both streams go to the same place.
    std::fflush(stdout);

    // Without a hand-off there is no kernel to dump: said on the outcome line.
    const std::string no_dump = !dump_file.empty() && r.outcome != board::Outcome::Handoff
                                    ? "; " + dump_file + " not written: the kernel was never entered"
                                    : "";
    int status;
    // Entering the kernel decides the status. A kernel that then faults or runs out of budget is
    // described in the line but still gives 0.
    if (r.outcome == board::Outcome::Handoff) {
        const board::Registers& h = b.handoff_registers();
        std::fprintf(stderr, "boardsim: kernel entered at %s with a0=%s a1=%s a2=%s a3=%s; the kernel %s\n",
                     hex(h.pc).c_str(), hex(h.gpr[board::A0]).c_str(), hex(h.gpr[board::A1]).c_str(),
                     hex(h.gpr[board::A2]).c_str(), hex(h.gpr[board::A3]).c_str(),
                     ending(r.kernel_outcome, r.kernel_pc, r.kernel_message).c_str());
        status = 0;
    } else if (r.outcome == board::Outcome::Halted) {
        std::fprintf(stderr, "boardsim: the loader halted at %s%s\n", hex(r.pc).c_str(), no_dump.c_str());
        status = 1;
    } else if (r.outcome == board::Outcome::Budget) {
        std::fprintf(stderr, "boardsim: the budget of %llu instructions ran out before the hand-off, at %s%s\n",
                     static_cast<unsigned long long>(max_insns), hex(r.pc).c_str(), no_dump.c_str());
        status = 2;
    } else {
        std::fprintf(stderr, "boardsim: fault before the hand-off at %s: %s%s\n", hex(r.pc).c_str(),
                     r.message.c_str(), no_dump.c_str());
        status = 2;
    }

    if (!dump_file.empty() && r.outcome == board::Outcome::Handoff) {
        const uint32_t workvars = board::workvars_after_image(b);
        const std::optional<uint32_t> size = board::handoff_kernel_size(b, workvars);
        // A missing size becomes 0 only so that the read below can be made; size itself is still
        // tested afterwards.
        const uint32_t kernel_size = size.value_or(0);
        const auto bytes = b.handoff_memory(KERNEL_LOAD_ADDR, kernel_size);
        // Separates two empty results. A kernel_size of 0 is valid and writes an empty file; a
        // size that couldn't be read, or a nonzero one for which no bytes came back, is refused.
        if (!size || (kernel_size != 0 && bytes.empty())) {
            std::fprintf(stderr, "boardsim: %s not written: kernel_size %s at %s lies outside the RAM\n",
                         dump_file.c_str(), hex(kernel_size).c_str(), hex(workvars + WORKVARS_KERNEL_SIZE_OFFSET).c_str());
            // Replaces the 0 set above: the kernel was entered, but the requested dump was not
            // produced.
            status = 2;
        } else {
            // Opened only once there is something to write: no empty file on refusal.
            std::ofstream f(dump_file, std::ios::binary);
            // The flush is part of the test because a full disk may show only when buffered bytes
            // are written out; left to the destructor, that error would go unseen.
            if (!f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) ||
                !f.flush()) {
                std::fprintf(stderr, "boardsim: %s: cannot be written\n", dump_file.c_str());
                status = 2;
            }
        }
    }
    if (stats || cycles) {
        // Also collected for --cycles alone, because collect_cycles below takes these statistics
        // as input. Without a plan the pointer is null.
        board::BootStats s = board::collect_stats(b, plan ? &*plan : nullptr);
        if (!plan_note.empty()) s.notes.insert(s.notes.begin(), plan_note);
        std::string text = stats ? board::format_stats(s) : "";
        // Needs recorded stores and a nonzero kernel_size, which is the divisor below.
        if (stats && !b.word_stores().empty() && s.kernel_size) {
            // With 3000 coded and 1000 direct decisions for 2000 bytes, the line reads 2.000
            // (1.500 with a table entry, 0.500 direct).
            const board::Decisions d = board::count_decisions(b.word_stores());
            char buf[160];
            std::snprintf(buf, sizeof buf, "decisions per output byte: %.3f (%.3f with a table entry, %.3f direct)\n",
                          double(d.coded + d.direct) / s.kernel_size, double(d.coded) / s.kernel_size,
                          double(d.direct) / s.kernel_size);
            text += buf;
        }
        if (cycles) text += board::format_cycles(board::collect_cycles(b, s));
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    // Written however the run ended, unlike the kernel dump, so a loader that halts or faults can
    // be profiled too.
    if (!profile_file.empty()) {
        const std::string text = board::format_profile(b.profile());
        std::ofstream f(profile_file);
        if (!f.write(text.data(), std::streamsize(text.size())) || !f.flush()) {
            std::fprintf(stderr, "boardsim: %s: cannot be written\n", profile_file.c_str());
            // A failed write overrides the status of the run, even a successful hand-off.
            status = 2;
        }
    }
    return status;
}
