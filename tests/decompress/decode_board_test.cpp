// The MIPS build of the header reader and the decoder on the simulated board:
// payloads linked into a loader image with a stand-in main sequence that
// reads the header, decodes at KERNEL_LOAD_ADDR and halts with both verdicts
// in registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "boot/memory_map.h"
#include "decompress/decompress.h"
#include "decompress/lzma_decoder.h"
#include "image_builder.h"
#include "tests/harness/corpus.h"
#include "tests/harness/far_code_streams.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/stream_writer.h"

namespace {

constexpr uint32_t kNotDecoded = 0xFF;  // s1 when the header was refused

struct board_case {
    const char* name;
    std::vector<uint8_t> payload;
    // The bytes that must be at KERNEL_LOAD_ADDR, and after them, up to
    // kernel_size, the loaded copy of the image untouched; empty: not checked.
    std::vector<uint8_t> kernel;
    uint32_t verdict;
    uint32_t result;
};

std::vector<uint8_t> with_header(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t size,
                                 const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> p = lzma_payload::header(lzma_payload::properties_byte(lc, lp, pb), 8u << 20, size);
    p.insert(p.end(), stream.begin(), stream.end());
    return p;
}

std::vector<board_case> cases() {
    std::vector<board_case> v;
    const std::vector<uint8_t> code = corpus::mips_code(96u << 10);
    const lzma_payload::stream_options image{1, 2, 2, 8u << 20, false};
    const std::vector<uint8_t> payload = lzma_payload::make_payload(code, image);
    v.push_back({"MIPS machine code, the image build's settings", payload, code, header_accepted, decode_success});

    std::vector<uint8_t> cut(payload.begin(), payload.begin() + payload.size() / 2);
    v.push_back({"stream cut in half", cut, {}, header_accepted, decode_data_error});

    std::vector<uint8_t> refused = payload;
    refused[0] = 0xE1;
    v.push_back({"properties byte 225", refused, {}, header_properties_error, kNotDecoded});

    // The largest table, and an end marker well before kernel_size.
    stream_writer w(8, 4, 4);
    for (int i = 0; i < 300; i++) w.literal(static_cast<uint8_t>(i * 13 + (i >> 4)));
    w.match(300, 273);
    w.rep(0, 100);
    w.end_marker();
    v.push_back({"lc 8 lp 4 pb 4 with an end marker", with_header(8, 4, 4, 2000, w.finish()), w.expected(),
                 header_accepted, decode_success});

    // The end test with no byte left: range below 2^24 after the last
    // decision, and the stream ends with the last byte the decisions read.
    for (uint32_t n = 1;; n++) {
        stream_writer e(3, 0, 2);
        for (uint32_t i = 0; i < n; i++) e.literal(static_cast<uint8_t>(i * 7 + 1));
        if (!e.range_below_top()) continue;
        const std::size_t needed = e.bytes_needed();
        std::vector<uint8_t> exact = e.finish();
        exact.resize(needed);
        v.push_back({"end test with no byte left, every byte written", with_header(3, 0, 2, n, exact),
                     e.expected(), header_accepted, decode_data_error});
        break;
    }

    // A distance one past the bytes written: nothing copied.
    stream_writer d(3, 0, 2);
    for (int i = 0; i < 50; i++) d.literal(static_cast<uint8_t>(i * 5 + 3));
    d.match(51, 10);
    v.push_back({"distance now_pos + 1 after 50 literals", with_header(3, 0, 2, 100, d.finish()), d.expected(),
                 header_accepted, decode_data_error});

    // Direct bits with code at range + 2^31 and above, each still a 1: an
    // end marker, and the rest of the image untouched.
    for (const far_code_stream& s : far_code_streams()) {
        const uint32_t size = static_cast<uint32_t>(s.expected.size()) + 500;
        v.push_back({"end marker with code far above range", with_header(s.lc, s.lp, s.pb, size, s.stream),
                     s.expected, header_accepted, decode_success});
    }
    return v;
}

TEST(DecodeOnBoard, MipsDecoder) {
    const std::vector<std::string> objects = {
        board::target_object("tests/fixtures/decode_boot_main.cpp"),
        board::target_object("decompress/payload_header.cpp"),
        board::target_object("decompress/decode_payload.cpp"),
    };
    int n = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string elf_path = board::work_path("decode_board_" + std::to_string(n++) + ".elf");
        std::string error;
        ASSERT_TRUE(board::link_loader_image(elf_path, objects, c.payload, &error)) << error;
        auto elf = board::ElfImage::read(elf_path, &error);
        ASSERT_TRUE(elf) << error;
        const uint32_t stack_top = *elf->symbol("STACK_TOP");
        const uint32_t workvars_addr = *elf->symbol("WORKVARS_ADDR");
        const uint32_t payload_start = *elf->symbol("PAYLOAD_START");

        board::Config config;
        config.tracing = board::Tracing::Off;
        board::Board b(config);
        ASSERT_TRUE(b.load_image(*elf, KERNEL_LOAD_ADDR, &error)) << error;
        board::RunResult r = b.run();
        ASSERT_EQ(r.outcome, board::Outcome::Halted) << r.message;
        EXPECT_EQ(b.registers().gpr[board::S0], c.verdict);
        EXPECT_EQ(b.registers().gpr[board::S1], c.result);

        // The working variables as the two routines leave them.
        auto word = [&](uint32_t i) { return b.read_word(workvars_addr + 4 * i); };
        EXPECT_EQ(word(1), payload_start + PAYLOAD_HEADER_SIZE) << "payload_ptr";
        EXPECT_EQ(word(0), c.payload.size() - PAYLOAD_HEADER_SIZE) << "payload_left";
        uint32_t size = c.payload[5] | c.payload[6] << 8 | c.payload[7] << 16 | uint32_t(c.payload[8]) << 24;
        EXPECT_EQ(word(6), size) << "kernel_size";
        if (c.result == kNotDecoded) {
            EXPECT_EQ(word(5), 0u) << "prob_table_addr";
            continue;
        }
        EXPECT_EQ(word(5), stack_top) << "prob_table_addr";
        // The table ends where lc and lp say: its last entry filled, the
        // word after it as the board's RAM started.
        const uint32_t lc = c.payload[0] % 9, lp = c.payload[0] % 45 / 9;
        const uint32_t table_end = stack_top + 4 * lzma::prob_table_count(lc, lp);
        const uint32_t last = b.read_word(table_end - 4);
        EXPECT_TRUE(last >= 31 && last <= 2017) << last;
        EXPECT_EQ(b.read_word(table_end), 0u);
        if (!c.kernel.empty()) {
            EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR, static_cast<uint32_t>(c.kernel.size())), c.kernel);
            if (c.kernel.size() < size) {
                // Past an end marker or a data error the loaded copy of the
                // image is untouched.
                ASSERT_LE(size, elf->segment().size());
                const std::vector<uint8_t> rest = b.read_bytes(KERNEL_LOAD_ADDR + static_cast<uint32_t>(c.kernel.size()),
                                                               size - static_cast<uint32_t>(c.kernel.size()));
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), elf->segment().begin() + c.kernel.size()));
            }
        }
    }
}

}  // namespace
