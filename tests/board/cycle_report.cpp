/*
 * Turns the board's cycle counts into a report by boot phase, and that report or a profile by
 * address into text. collect_cycles joins the board's cycle statistics with the instruction count
 * and kernel_size already worked out in BootStats, so collect_stats has to come first. The table
 * fill and the decode share one bucket on the board and are separated here. format_cycles then
 * works from the finished report alone and leaves out the phase lines when by_phase is false.
 */
#include "tests/board/cycle_report.h"

#include <cstdio>

namespace board {

namespace {

// b has to be an earlier reading of the same tally as a, so that no field is taken below zero. a
// is a copy and becomes the result.
Cost minus(Cost a, const Cost& b) {
    a.cycles -= b.cycles;
    for (unsigned i = 0; i < kStalls; ++i) a.stall[i] -= b.stall[i];
    return a;
}

}  // namespace

double CycleReport::decode_per_byte() const {
    return kernel_size ? double(phase[PhaseDecode].cycles) / kernel_size : 0.0;
}

CycleReport collect_cycles(const Board& b, const BootStats& stats) {
    CycleReport r;
    r.stats = b.cycle_stats();
    r.total = r.stats.total;
    r.instructions = stats.loader;
    r.kernel_size = stats.kernel_size;
    const auto& by = r.stats.by_bucket;
    // The buckets have to match the phases one for one: PhaseOther is 6, so seven are expected.
    // Otherwise the report keeps its totals and by_phase stays false.
    if (!stats.by_phase || by.size() != PhaseOther + 1u) return r;
    r.by_phase = true;
    // PhaseDecode receives the decoder's whole count here, table fill included; the split below
    // corrects it.
    for (unsigned p = 0; p < kPhases; ++p)
        if (p != PhaseTableFill) r.phase[p] = by[p];
    // The table fill is the decoder's share before it first reads the stream.
    const FirstLoad& f = b.first_load();
    // The snapshot holds each bucket's cost at the first stream load. If the decoder's bucket ends
    // at 1000 cycles and stood at 150 then, the fill gets 150 and the decode 850.
    if (f.seen && f.costs.size() == by.size()) {
        r.phase[PhaseTableFill] = f.costs[PhaseDecode];
        r.phase[PhaseDecode] = minus(by[PhaseDecode], f.costs[PhaseDecode]);
    } else {
        // Without a usable snapshot the whole decoder count goes to the fill, so the phases keep
        // the same sum and decode_per_byte gives 0.
        r.phase[PhaseTableFill] = by[PhaseDecode];
        r.phase[PhaseDecode] = Cost();
    }
    return r;
}

std::string format_cycles(const CycleReport& r) {
    std::string out;
    char buf[200];
    const double cpi = r.instructions ? double(r.total.cycles) / double(r.instructions) : 0.0;
    std::snprintf(buf, sizeof buf, "estimated cycles before the hand-off: %llu (%.3f per instruction)\n",
                  static_cast<unsigned long long>(r.total.cycles), cpi);
    out += buf;
    // A clock of 400 MHz makes 400000 cycles a millisecond, so a decode of 2000000 cycles is
    // printed as 5.000 ms.
    if (r.by_phase) {
        for (unsigned p = 0; p < kPhases; ++p) {
            std::snprintf(buf, sizeof buf, "cycles, phase %s: %llu (%.2f %%)\n", phase_name(p),
                          static_cast<unsigned long long>(r.phase[p].cycles),
                          r.total.cycles ? 100.0 * double(r.phase[p].cycles) / double(r.total.cycles) : 0.0);
            out += buf;
        }
        std::snprintf(buf, sizeof buf, "decode cycles per output byte: %.3f (kernel_size %u)\n", r.decode_per_byte(),
                      r.kernel_size);
        out += buf;
        // What a user of a real board asks: how long the decode keeps the boot waiting.
        std::snprintf(buf, sizeof buf, "estimated decode time at %u MHz: %.3f ms\n", kClockMhz,
                      double(r.phase[PhaseDecode].cycles) / (kClockMhz * 1000.0));
        out += buf;
        for (unsigned i = 0; i < kStalls; ++i) {
            const double per_byte = r.kernel_size ? double(r.phase[PhaseDecode].stall[i]) / r.kernel_size : 0.0;
            std::snprintf(buf, sizeof buf, "decode stall cycles, %s: %llu (%.3f per output byte)\n", stall_name(i),
                          static_cast<unsigned long long>(r.phase[PhaseDecode].stall[i]), per_byte);
            out += buf;
        }
    }
    // Unlike the decode stalls above, these cover the whole estimate and are printed with or
    // without phases.
    for (unsigned i = 0; i < kStalls; ++i) {
        std::snprintf(buf, sizeof buf, "stall cycles, %s: %llu\n", stall_name(i),
                      static_cast<unsigned long long>(r.total.stall[i]));
        out += buf;
    }
    const CycleStats& s = r.stats;
    std::snprintf(buf, sizeof buf, "conditional branches: %llu, mispredicted %llu (%.2f %%)\n",
                  static_cast<unsigned long long>(s.branches), static_cast<unsigned long long>(s.mispredictions),
                  s.branches ? 100.0 * double(s.mispredictions) / double(s.branches) : 0.0);
    out += buf;
    std::snprintf(buf, sizeof buf, "data cache accesses: %llu, misses %llu, dirty evictions %llu\n",
                  static_cast<unsigned long long>(s.accesses), static_cast<unsigned long long>(s.misses),
                  static_cast<unsigned long long>(s.dirty_evictions));
    out += buf;
    return out;
}

std::string format_profile(const std::vector<ProfileEntry>& profile) {
    std::string out = "# pc count cycles";
    for (unsigned i = 0; i < kStalls; ++i) out += std::string(" ") + stall_name(i);
    out += "\n";
    // The longest first part is 10 characters of address, two spaces and two 20-digit numbers, 52
    // in all, which fits with its NUL.
    char buf[64];
    for (const auto& e : profile) {
        std::snprintf(buf, sizeof buf, "0x%08x %llu %llu", e.pc, static_cast<unsigned long long>(e.count),
                      static_cast<unsigned long long>(e.cost.cycles));
        out += buf;
        for (unsigned i = 0; i < kStalls; ++i) {
            std::snprintf(buf, sizeof buf, " %llu", static_cast<unsigned long long>(e.cost.stall[i]));
            out += buf;
        }
        out += "\n";
    }
    return out;
}

}  // namespace board
