// Where a boot spends its instructions: the phases of the loader, told apart
// by the addresses of its routines in the link ELF (the boot file carries no
// symbols but `startup`), counted per executed block on the simulated board.
//
//     auto plan = board::plan_phases(link_elf, "", &error);
//     board::count_phases(b, *plan);   // before b.run()
//     b.run(limits);
//     std::string text = board::format_stats(board::collect_stats(b, &*plan));
#ifndef TESTS_BOARD_BOOT_STATS_H
#define TESTS_BOARD_BOOT_STATS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/board/board.h"

namespace board {

enum Phase : unsigned {
    PhaseMove,        // startup's copy of the image to its link address
    PhaseCacheLoop,   // startup's write-back of the moved image, with its sync
    PhaseTableFill,   // the decoder up to its first read of the stream
    PhaseDecode,      // the decoder from then on
    PhaseWriteBack,   // kernel_write_back
    PhaseConsole,     // every console routine, wherever it is called from
    PhaseOther,       // the rest of the loader before the hand-off
    kPhases
};

const char* phase_name(unsigned phase);

// The address ranges of the phases in one loader image. Buckets are phases;
// the table fill has no range of its own: it is the decoder's count at the
// first load from the stream.
struct PhasePlan {
    std::vector<CountRange> ranges;
    uint32_t stream_begin = 0, stream_end = 0;  // empty when unknown
    uint32_t workvars = 0;                      // where kernel_size is read
    std::vector<std::string> notes;             // what could not be told apart
};

// From the link ELF of a loader image. Local helpers and compiler-made
// routines are found through the link map beside it (map_path, or when
// empty the ELF's name with .map for .elf, or with .map appended); without a
// map only the named routines are known and a note says so.
std::optional<PhasePlan> plan_phases(const ElfImage& link_elf, const std::string& map_path, std::string* error);

// The link ELF beside a boot file: build/loader.elf -> build/loader.link.elf.
std::string symbols_beside(const std::string& bootfile);

// Whether a link ELF holds the image a boot file carries.
bool same_image(const ElfImage& link_elf, const ElfImage& bootfile);

// Where the working variables lie when no link ELF gives WORKVARS_ADDR: on
// the first cache line after the image, as boot/loader.lds.S places them.
uint32_t workvars_after_image(const Board& b);

// kernel_size in the working variables at workvars, as the hand-off left it
// (nothing when the board kept no copy of the RAM there).
std::optional<uint32_t> handoff_kernel_size(const Board& b, uint32_t workvars);

// Sets the board up to count by phase; call before run().
void count_phases(Board& b, const PhasePlan& plan);

struct BootStats {
    bool by_phase = false;          // the phases are known (a plan was used)
    uint64_t phase[kPhases] = {};
    uint64_t loader = 0;            // before the hand-off (all of the run if none)
    uint64_t kernel = 0;            // after it
    uint64_t total = 0;
    bool handoff = false;
    uint32_t kernel_size = 0;       // from the working variables; 0 if unknown
    std::vector<std::string> notes;

    // Decode instructions per output byte; 0 when kernel_size is unknown.
    double decode_per_byte() const;
    // The loader's instructions outside the decode and console output, as a
    // share of all its instructions (0 to 1).
    double outside_decode_and_console() const;
};

// After the run. plan is null when the board counted without one.
BootStats collect_stats(const Board& b, const PhasePlan* plan);

// The report boardsim --stats prints: one "label: value" line each.
std::string format_stats(const BootStats& stats);

}  // namespace board

#endif
