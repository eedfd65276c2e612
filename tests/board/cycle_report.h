// The cycle estimate of a boot by phase (boardsim --cycles), and its
// profile by address (boardsim --profile).
#ifndef TESTS_BOARD_CYCLE_REPORT_H
#define TESTS_BOARD_CYCLE_REPORT_H

#include <string>
#include <vector>

#include "tests/board/board.h"
#include "tests/board/boot_stats.h"

namespace board {

// The clock the decode time is given at: these chips run their 24Kc at
// 400 MHz and more.
constexpr unsigned kClockMhz = 400;

struct CycleReport {
    bool by_phase = false;
    Cost phase[kPhases];
    Cost total;
    uint64_t instructions = 0;   // before the hand-off
    uint32_t kernel_size = 0;
    CycleStats stats;

    // Decode cycles per output byte; 0 when kernel_size is unknown.
    double decode_per_byte() const;
};

// After a run with Config::cycles; stats as collect_stats gave them.
CycleReport collect_cycles(const Board& b, const BootStats& stats);

// "label: value" lines, as format_stats prints.
std::string format_cycles(const CycleReport& report);

// One line per address: pc, count, cycles, then the stalls by cause.
std::string format_profile(const std::vector<ProfileEntry>& profile);

}  // namespace board

#endif
