/*
 * Looks up addresses by symbol name in the link ELF and compares the distances between them with
 * the lengths and bytes of the raw image and the payload. A missing symbol is reported and counts
 * as 0, so later checks may fail with it.
 */
#include "tests/boot/layout_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "boot/memory_map.h"

namespace layout_rules {

void expect_layout_rules(const board::ElfFile& link, const std::vector<uint8_t>& image,
                         const std::vector<uint8_t>& payload) {
    const auto sym = [&](const std::string& name) {
        const auto v = link.symbol(name);
        EXPECT_TRUE(v.has_value()) << name;
        return v.value_or(0);
    };
    const uint32_t start = sym("PAYLOAD_START"), end = sym("PAYLOAD_END"), workvars = sym("WORKVARS_ADDR");
    EXPECT_EQ(sym("startup"), uint32_t(LOADER_LINK_ADDR));
    EXPECT_EQ(start % 4, 0u);
    EXPECT_EQ(end - start, payload.size());
    EXPECT_EQ(sym("PAYLOAD_LENGTH"), payload.size());
    EXPECT_EQ(end - LOADER_LINK_ADDR, image.size()) << "the image ends with the payload";
    // Fatal, because the next line forms an iterator at this offset; the unsigned difference also
    // wraps to a huge value if start lies below the link address.
    ASSERT_LE(start - LOADER_LINK_ADDR, image.size());
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + (start - LOADER_LINK_ADDR), image.end()), payload);
    // WORKVARS_ADDR is PAYLOAD_END rounded up to a cache line.
    EXPECT_EQ(workvars % CACHE_LINE_SIZE, 0u);
    EXPECT_GE(workvars, end);
    EXPECT_LT(workvars - end, uint32_t(CACHE_LINE_SIZE));
    EXPECT_EQ(sym("workvars"), workvars);
    EXPECT_EQ(sym("STACK_TOP"), workvars + WORKVARS_SIZE + STACK_SIZE);
}

}  // namespace layout_rules
