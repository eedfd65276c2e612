#include "tests/board/decisions.h"

#include "decompress/lzma_decoder.h"

namespace board {

std::optional<std::pair<uint32_t, uint32_t>> prob_table_range(const ElfImage& elf) {
    const auto start = elf.symbol("PAYLOAD_START"), table = elf.symbol("STACK_TOP");
    if (!start || !table || *start < elf.segment_vaddr() || *start - elf.segment_vaddr() >= elf.segment().size())
        return std::nullopt;
    uint32_t d = elf.segment()[*start - elf.segment_vaddr()];
    if (d >= 9 * 5 * 5) return std::nullopt;
    const uint32_t lc = d % 9, lp = d / 9 % 5;
    return std::make_pair(*table, *table + 4 * lzma::prob_table_count(lc, lp));
}

Decisions count_decisions(const std::vector<uint64_t>& stores) {
    auto decided = [&](uint32_t i) { return i < stores.size() && stores[i] ? stores[i] - 1 : 0; };
    Decisions d;
    for (uint32_t i = 0; i < stores.size(); ++i) d.coded += decided(i);
    // Entry 32 + (slot >> 1) of a slot tree takes its last bit; slot 14 and
    // up (entry 39 and up) are followed by (slot >> 1) - 5 direct bits.
    for (uint32_t tree = 0; tree < 4; ++tree)
        for (uint32_t e = 39; e < 64; ++e) {
            d.direct += decided(lzma::POS_SLOT + 64 * tree + e) * (e - 37);
        }
    return d;
}

}  // namespace board
