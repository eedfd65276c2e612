/*
 * Splits a loader boot's instruction count into phases. Symbols and the link map of the link ELF
 * become address ranges, the board counts instructions over them, and the counts become figures
 * and a text report. The plan has to be handed to the board before the run, and the same plan is
 * needed again to read the counts afterwards. Table fill and decode share one address range and
 * are parted in time, at the first load from the LZMA stream. What cannot be told apart is
 * recorded as a note instead of failing.
 */
#include "tests/board/boot_stats.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "boot/memory_map.h"

namespace board {

namespace {

// Naming one routine here claims its whole object for the console phase when a link map is found;
// a name the ELF lacks costs only a note.
const char* const kConsoleRoutines[] = {"format_number", "console_putc", "console_write", "lp_Print",
                                        "console_printf"};

// The move loop and the cache loop inside startup, by the symbols startup
// gives them: the move from startup_move to startup_cache, the cache loop
// with its sync from there to startup_cache_end.
void plan_startup(const ElfImage& elf, PhasePlan* plan) {
    const auto move = elf.symbol("startup_move"), cache = elf.symbol("startup_cache"),
               cache_end = elf.symbol("startup_cache_end");
    // The strict order keeps both ranges non-empty and disjoint. If it fails, neither range is
    // added, so no count goes to a wrong loop.
    if (!move || !cache || !cache_end || !(*move < *cache && *cache < *cache_end)) {
        plan->notes.push_back("no symbols startup_move < startup_cache < startup_cache_end: move and cache loop "
                              "not told apart");
        return;
    }
    plan->ranges.push_back({*move, *cache, PhaseMove});
    plan->ranges.push_back({*cache, *cache_end, PhaseCacheLoop});
}

struct Section {
    uint32_t addr, size;
    std::string object;
};

// The code input sections of a link map: name, address, size, object; the
// name stands on a line of its own when it is long. The link ELF's symbols
// cannot stand in for the map: its FILE symbols group only the local
// symbols, so they do not say which object a global routine came from.
std::vector<Section> read_map(const std::string& path) {
    std::vector<Section> out;
    std::ifstream in(path);
    // A non-empty pending means the last line held only a section name, so the next line carries
    // its figures.
    std::string line, pending;
    // Discarded sections are listed first.
    while (std::getline(in, line) && line.rfind("Linker script and memory map", 0) != 0) {
    }
    // Expects the stream just past the section name. Lines without two 0x figures and an object
    // are dropped, as are empty sections, which hold no code.
    auto take = [&](std::istringstream& s) {
        std::string addr, size, object;
        if (!(s >> addr >> size >> object)) return;
        if (addr.rfind("0x", 0) != 0 || size.rfind("0x", 0) != 0) return;
        // The cast keeps the low 32 bits, so a map that prints 0xffffffff80001000 still matches
        // the symbol value 0x80001000.
        const uint32_t a = uint32_t(std::stoull(addr, nullptr, 16)), n = uint32_t(std::stoull(size, nullptr, 16));
        if (n) out.push_back({a, n, object});
    };
    while (std::getline(in, line)) {
        if (!pending.empty()) {
            pending.clear();
            std::istringstream s(line);
            take(s);
            continue;
        }
        // The leading space selects input sections; the output section's own .text line starts in
        // the first column and would span every object.
        if (line.rfind(" .text", 0) != 0) continue;
        std::istringstream s(line);
        std::string name, rest;
        s >> name;
        std::getline(s, rest);
        if (rest.find_first_not_of(" \t\r") == std::string::npos) {
            pending = name;
            continue;
        }
        std::istringstream r(rest);
        take(r);
    }
    return out;
}

}  // namespace

const char* phase_name(unsigned phase) {
    switch (phase) {
    case PhaseMove: return "move";
    case PhaseCacheLoop: return "cache loop";
    case PhaseTableFill: return "table fill";
    case PhaseDecode: return "decode";
    case PhaseWriteBack: return "kernel write-back";
    case PhaseConsole: return "console output";
    case PhaseOther: return "other";
    }
    return "?";
}

std::string symbols_beside(const std::string& bootfile) {
    // A dot counts as an extension only after the last slash: out/x.elf gives out/x.link.elf,
    // while a.b/x gives a.b/x.link.elf.
    const size_t slash = bootfile.rfind('/');
    const size_t dot = bootfile.rfind('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? bootfile.substr(0, dot) : bootfile) + ".link.elf";
}

// Compares the segment contents only, so a boot file without symbols can still be matched to its
// link ELF.
bool same_image(const ElfImage& link_elf, const ElfImage& bootfile) {
    return link_elf.segment() == bootfile.segment();
}

std::optional<PhasePlan> plan_phases(const ElfImage& elf, const std::string& map_path, std::string* error) {
    auto startup = elf.symbol("startup");
    if (!startup || *startup != LOADER_LINK_ADDR) {
        if (error) *error = elf.path() + ": no symbol startup at the link address: not a loader's link ELF";
        return std::nullopt;
    }
    PhasePlan plan;

    // A routine's extent: its size, or up to the next symbol in the code.
    std::set<uint32_t> starts;
    // Section index 0 is an undefined symbol and those from 0xFF00 are reserved, absolute ones
    // among them; neither marks a place in the code.
    for (const auto& s : elf.symbols())
        if (s.shndx != 0 && s.shndx < 0xFF00 && s.value >= elf.segment_vaddr()) starts.insert(s.value);
    const uint32_t code_end = elf.symbol("text_empty").value_or(elf.symbol("PAYLOAD_START").value_or(
        elf.segment_vaddr() + uint32_t(elf.segment().size())));
    auto extent = [&](const std::string& name) -> std::optional<std::pair<uint32_t, uint32_t>> {
        for (const auto& s : elf.symbols()) {
            if (s.name != name || s.shndx == 0 || s.shndx >= 0xFF00) continue;
            uint32_t end = s.value + s.size;
            if (s.size == 0) {
                // upper_bound skips aliases at the same address, which would otherwise give the
                // routine an empty extent. The last symbol runs to code_end.
                auto next = starts.upper_bound(s.value);
                end = next == starts.end() ? code_end : *next;
            }
            return std::make_pair(s.value, end);
        }
        return std::nullopt;
    };

    plan_startup(elf, &plan);

    struct Named {
        const char* name;
        Phase phase;
    };
    // The order matters: emplace below keeps the first phase given to an object, so an object
    // holding both the decoder and a console routine stays with decode.
    std::vector<Named> named = {{"decode_payload", PhaseDecode}, {"kernel_write_back", PhaseWriteBack}};
    for (const char* c : kConsoleRoutines) named.push_back({c, PhaseConsole});

    std::string map = map_path;
    // For x.link.elf this tries x.link.map, then x.link.elf.map. A path given by the caller is
    // used as it is, with no fallback.
    if (map.empty()) {
        const std::string& p = elf.path();
        const std::string swapped = p.size() > 4 && p.compare(p.size() - 4, 4, ".elf") == 0
                                        ? p.substr(0, p.size() - 4) + ".map"
                                        : p + ".map";
        map = std::ifstream(swapped) ? swapped : p + ".map";
    }
    const std::vector<Section> sections = read_map(map);

    // With the map, every routine of an object that holds a named routine
    // belongs to that routine's phase: its local helpers too.
    std::map<std::string, Phase> object_phase;
    for (const auto& n : named) {
        auto e = extent(n.name);
        if (!e) {
            plan.notes.push_back(std::string("no routine ") + n.name + " in " + elf.path());
            continue;
        }
        plan.ranges.push_back({e->first, e->second, n.phase});
        for (const auto& s : sections)
            if (e->first >= s.addr && e->first < s.addr + s.size) object_phase.emplace(s.object, n.phase);
    }
    if (sections.empty())
        plan.notes.push_back("no link map " + map + ": local routines count as other");
    for (const auto& s : sections)
        if (auto it = object_phase.find(s.object); it != object_phase.end())
            plan.ranges.push_back({s.addr, s.addr + s.size, it->second});

    // The watched stream starts past the payload header, so reading the header does not end the
    // table fill early. The comparison demands at least one stream byte.
    if (auto ps = elf.symbol("PAYLOAD_START"), pe = elf.symbol("PAYLOAD_END"); ps && pe && *pe > *ps + PAYLOAD_HEADER_SIZE) {
        plan.stream_begin = *ps + PAYLOAD_HEADER_SIZE;
        plan.stream_end = *pe;
    } else {
        plan.notes.push_back("no LZMA stream between PAYLOAD_START and PAYLOAD_END: table fill not told apart");
    }
    // Zero stands for an unknown address; collect_stats then works it out from the image size.
    plan.workvars = elf.symbol("WORKVARS_ADDR").value_or(0);
    return plan;
}

uint32_t workvars_after_image(const Board& b) {
    // Rounds the size up to a whole cache line, which needs a power of two: with 32-byte lines,
    // 100 becomes 131 & ~31 = 128.
    return LOADER_LINK_ADDR + ((b.image_size() + CACHE_LINE_SIZE - 1) & ~uint32_t(CACHE_LINE_SIZE - 1));
}

std::optional<uint32_t> handoff_kernel_size(const Board& b, uint32_t workvars) {
    const auto w = b.handoff_memory(workvars + WORKVARS_KERNEL_SIZE_OFFSET, 4);
    if (w.size() != 4) return std::nullopt;
    // The word is big-endian: bytes 00 01 02 03 give 0x00010203, whatever the host's byte order.
    return uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
}

// Call this before the run. Instructions outside the plan's ranges go to PhaseOther, and an empty
// stream range sets no watch.
void count_phases(Board& b, const PhasePlan& plan) {
    b.count_by_range(plan.ranges, PhaseOther);
    if (plan.stream_end > plan.stream_begin) b.watch_first_load(plan.stream_begin, plan.stream_end);
}

double BootStats::decode_per_byte() const { return kernel_size ? double(phase[PhaseDecode]) / kernel_size : 0.0; }

double BootStats::outside_decode_and_console() const {
    // A run with no loader instructions would divide by zero. With 1000 in the loader, 900 in
    // decode and 50 in console, the result is 0.05.
    if (!loader) return 0.0;
    return double(loader - phase[PhaseDecode] - phase[PhaseConsole]) / double(loader);
}

BootStats collect_stats(const Board& b, const PhasePlan* plan) {
    BootStats s;
    s.total = b.insn_count();
    s.loader = b.insns_before_handoff();
    s.kernel = s.total - s.loader;
    s.handoff = b.handoff_seen();

    uint32_t workvars = plan ? plan->workvars : 0;
    if (!workvars) workvars = workvars_after_image(b);
    // As the hand-off left it when the board kept a copy: the kernel may
    // have overwritten it since.
    s.kernel_size = handoff_kernel_size(b, workvars).value_or(b.read_word(workvars + WORKVARS_KERNEL_SIZE_OFFSET));

    if (!plan) {
        s.notes.push_back("phases need the loader's symbols (its link ELF)");
        return s;
    }
    s.by_phase = true;
    s.notes = plan->notes;
    const auto& c = b.range_counts();
    // One counter per phase up to PhaseOther is expected; another size means count_phases was not
    // applied to this board. The totals and kernel size set above remain valid.
    if (c.size() != PhaseOther + 1u) {
        s.notes.push_back("the board did not count by phase");
        s.by_phase = false;
        return s;
    }
    // These two phases are left out because c[PhaseDecode] holds both together.
    for (unsigned p = 0; p < kPhases; ++p)
        if (p != PhaseTableFill && p != PhaseDecode) s.phase[p] = c[p];
    const FirstLoad& f = b.first_load();
    if (f.seen && f.counts.size() == c.size()) {
        // f.counts holds the counters as they stood at the first stream load. If decode stood at
        // 8000 then and at 100000 in the end, the fill gets 8000 and the decode 92000, so the sum
        // is unchanged.
        s.phase[PhaseTableFill] = f.counts[PhaseDecode];
        s.phase[PhaseDecode] = c[PhaseDecode] - f.counts[PhaseDecode];
    } else {
        // The stream was never read: whatever the decoder ran was set-up.
        s.phase[PhaseTableFill] = c[PhaseDecode];
        // Without a stream range plan_phases has already left a note, so this one is added only
        // when a watch was set.
        if (plan->stream_end > plan->stream_begin) s.notes.push_back("the decoder never read the stream");
    }
    return s;
}

std::string format_stats(const BootStats& s) {
    std::string out;
    char buf[160];
    // The tests find figures by a line's exact "label: " text, so changing a label or the line
    // layout breaks them.
    auto line = [&](const char* label, uint64_t v) {
        std::snprintf(buf, sizeof buf, "%s: %llu\n", label, static_cast<unsigned long long>(v));
        out += buf;
    };
    line("instructions", s.total);
    line("instructions before the hand-off", s.loader);
    // Notes bypass buf because they can contain file paths of any length, which snprintf would cut
    // off.
    for (const auto& n : s.notes) out += "note: " + n + "\n";
    if (s.by_phase) {
        for (unsigned p = 0; p < kPhases; ++p) {
            // Percentages are of the loader's instructions, not the total, so a long-running
            // kernel does not shrink them.
            std::snprintf(buf, sizeof buf, "phase %s: %llu (%.2f %%)\n", phase_name(p),
                          static_cast<unsigned long long>(s.phase[p]),
                          s.loader ? 100.0 * double(s.phase[p]) / double(s.loader) : 0.0);
            out += buf;
        }
    }
    line("kernel, after the hand-off", s.kernel);
    line("total", s.total);
    if (s.by_phase) {
        std::snprintf(buf, sizeof buf, "decode instructions per output byte: %.3f (kernel_size %u)\n",
                      s.decode_per_byte(), s.kernel_size);
        out += buf;
        std::snprintf(buf, sizeof buf, "outside decode and console output: %.3f %%\n",
                      100.0 * s.outside_decode_and_console());
        out += buf;
    }
    return out;
}

}  // namespace board
