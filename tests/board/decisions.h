// How many bit decisions a boot's decoder took, told from the stores into
// prob_table: every decision with a table entry stores it once, and the
// slot tree's last entry tells how many direct bits follow.
#ifndef TESTS_BOARD_DECISIONS_H
#define TESTS_BOARD_DECISIONS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/board/board.h"

namespace board {

struct Decisions {
    uint64_t coded = 0;   // with a table entry
    uint64_t direct = 0;  // of probability one half
};

// The table of the payload in a loader's link ELF: where it lies, as
// [begin, end) for Board::count_word_stores; nothing without a payload.
std::optional<std::pair<uint32_t, uint32_t>> prob_table_range(const ElfImage& link_elf);

// From the stores into prob_table, one count per entry; the fill's one
// store per entry is left out.
Decisions count_decisions(const std::vector<uint64_t>& stores);

}  // namespace board

#endif
