/*
 * Builds what the boot tests expect to see and compares it with what they got. The expected
 * console text joins a fixed line with bytes dug out of the loader's linked ELF, so the notice is
 * not written out a second time here. Problems with an ELF are reported as gtest failures and an
 * empty value goes back, which lets the calling test run on.
 */
#include "tests/harness/boot_checks.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "boot/memory_map.h"
#include "boot/mips.h"
#include "tests/board/image_builder.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/test_support.h"
#include "tools/mkpayload/payload_builder.h"

namespace boot_checks {

namespace {

std::string maker_notice() {
    std::string error;
    auto elf = board::ElfImage::read(std::string(LOADER_BUILD_DIR) + "/loader.link.elf", &error);
    EXPECT_TRUE(elf) << error;
    if (!elf) return {};
    // The symbol's address less the segment's start is an index into the segment's bytes. The size
    // test in the loop ends a text that has no zero after it.
    const uint32_t at = elf->symbol("text_maker_notice").value_or(0) - elf->segment_vaddr();
    std::string text;
    for (uint32_t i = at; i < elf->segment().size() && elf->segment()[i]; ++i) text += char(elf->segment()[i]);
    return text;
}

}  // namespace

std::string banner() {
    return test_support::on_the_wire("\n\nVeltrin kernel loader for AR7XXX/AR9XXX\n" + maker_notice());
}

std::string hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::vector<uint8_t> header(uint8_t properties, uint32_t size_low, uint32_t size_high) {
    // The two halves make one 64-bit size: high 1 with low 0 gives 0x100000000.
    return lzma_payload::header(properties, mkpayload::PAYLOAD_DICT_SIZE,
                                uint64_t(size_high) << 32 | size_low);
}

board::ElfImage link_with(const std::string& name, const std::vector<std::string>& objects,
                          const std::vector<uint8_t>& payload) {
    std::string error;
    const std::string path = board::work_path(name + ".link.elf");
    EXPECT_TRUE(board::link_loader_image(path, objects, payload, &error)) << error;
    auto elf = board::ElfImage::read(path, &error);
    EXPECT_TRUE(elf) << error;
    return elf ? *elf : board::ElfImage();
}

void expect_lines(const std::vector<board::CacheOp>& ops, uint32_t start, uint32_t size,
                  const std::string& name) {
    constexpr uint32_t line_mask = ~uint32_t(CACHE_LINE_SIZE - 1);
    // Size must be at least 1. With 32-byte lines, start 0x1010 and size 0x20 end at 0x102f, so
    // the lines are 0x1000 and 0x1020 and four operations are expected.
    const uint32_t first = start & line_mask, last = (start + size - 1) & line_mask;
    const std::size_t lines = (last - first) / CACHE_LINE_SIZE + 1;
    // ASSERT leaves this function on a wrong count, which keeps the indexes below inside ops.
    ASSERT_EQ(ops.size(), 2 * lines) << name;
    for (std::size_t i = 0; i < lines; ++i) {
        const uint32_t line = first + CACHE_LINE_SIZE * uint32_t(i);
        EXPECT_EQ(ops[2 * i].op, uint32_t(CACHE_HIT_WRITEBACK_INV_D)) << name << " line " << i;
        EXPECT_EQ(ops[2 * i].addr & line_mask, line) << name << " line " << i;
        EXPECT_EQ(ops[2 * i + 1].op, uint32_t(CACHE_HIT_INVALIDATE_I)) << name << " line " << i;
        EXPECT_EQ(ops[2 * i + 1].addr & line_mask, line) << name << " line " << i;
    }
}

}  // namespace boot_checks
