// Whole boots of the real MIPS loader on the simulated board: the console
// transcript byte for byte, the hand-off, the kernel in RAM, the kernel
// write-back, and the halts. The main sequence's steps and the write-back's
// own cases are in tests/boot/boot_main_test.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "boot/mips.h"
#include "tests/board/board.h"
#include "tests/board/image_builder.h"
#include "tests/harness/boot_checks.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/test_support.h"
#include "tools/mkpayload/payload_builder.h"

namespace {

const std::string kBuild = LOADER_BUILD_DIR;
using test_support::on_the_wire;
using test_support::read_file;
using boot_checks::banner;
using boot_checks::expect_lines;
using boot_checks::header;
using boot_checks::hex8;
using boot_checks::link_with;

// Runs a loaded board to the hand-off and checks the loader's whole
// transcript of a good boot.
void run_good_boot(board::Board& b) {
    board::RunLimits limits;
    limits.stop_at_handoff = true;
    const board::RunResult r = b.run(limits);
    ASSERT_EQ(r.outcome, board::Outcome::Handoff) << r.message;
    EXPECT_EQ(b.console(), banner() + on_the_wire("Decompressing kernel... done!\n") +
                               on_the_wire("Starting kernel at 80060000...\n\n"));
}

std::vector<uint8_t> exact_payload(const std::vector<uint8_t>& kernel) {
    std::vector<uint8_t> payload;
    std::string error;
    EXPECT_TRUE(mkpayload::build_payload(kernel, payload, error)) << error;
    return payload;
}

// A stream that ends in an end marker, behind a header that declares
// `declared` bytes.
std::vector<uint8_t> end_marker_payload(const std::vector<uint8_t>& kernel, uint32_t declared) {
    lzma_payload::stream_options options;
    options.lc = mkpayload::PAYLOAD_LC;
    options.lp = mkpayload::PAYLOAD_LP;
    options.pb = mkpayload::PAYLOAD_PB;
    options.end_marker = true;
    std::vector<uint8_t> stream;
    EXPECT_TRUE(lzma_payload::compress(kernel, options, stream));
    std::vector<uint8_t> payload = header(0x6D, declared);
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

board::ElfImage link_loader(const std::string& name, const std::vector<uint8_t>& payload) {
    return link_with(name, board::loader_objects(), payload);
}

// The kernel write-back's operations: those the main sequence makes on the
// kernel image's range, below the running loader.
std::vector<board::CacheOp> kernel_write_back_ops(const board::Board& b) {
    std::vector<board::CacheOp> ops;
    for (const auto& op : board::cache_ops(b.trace()))
        if (op.pc >= LOADER_LINK_ADDR && op.addr < LOADER_LINK_ADDR) ops.push_back(op);
    return ops;
}

TEST(BootTest, BootFileBootsTheDefaultKernel) {
    const std::vector<uint8_t> kernel = read_file(kBuild + "/default_kernel.bin");
    ASSERT_FALSE(kernel.empty());
    struct Case {
        const char* name;
        uint32_t a[4];
    };
    const Case cases[] = {
        {"zero", {0, 0, 0, 0}},
        {"all ones", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"addresses", {0x80001000, 0x9FC00000, 0xB8020000, 0x81CCF150}},
    };
    // Status with BEV and ERL set, Config with an uncached kseg0: the kernel
    // must see them as the loader leaves them.
    const uint32_t status_in = 0x00400004, config_in = 0x80008482;
    const uint32_t status_out = (status_in | 0x1000001F) ^ 0x1F, config_out = (config_in & ~7u) | 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board::Config config;
        config.snapshot_at_handoff = true;
        board::Board b(config);
        std::string error;
        const auto boot_file = board::ElfImage::read(kBuild + "/loader.elf", &error);
        ASSERT_TRUE(boot_file && b.load_image(*boot_file, boot_file->segment_vaddr(), &error)) << error;
        ASSERT_EQ(b.entry(), uint32_t(KERNEL_LOAD_ADDR));
        for (int i = 0; i < 4; ++i) b.set_gpr(board::A0 + i, c.a[i]);
        b.set_cp0(board::Cp0::Status, status_in);
        b.set_cp0(board::Cp0::Config, config_in);
        const board::RunResult r = b.run();
        ASSERT_EQ(r.outcome, board::Outcome::Handoff) << r.message;
        EXPECT_EQ(r.kernel_outcome, board::Outcome::Halted) << r.kernel_message;

        const std::string loader_part = banner() + on_the_wire("Decompressing kernel... done!\n") +
                                        on_the_wire("Starting kernel at 80060000...\n\n");
        const std::string kernel_part = "Kernel received: a0=" + hex8(c.a[0]) + " a1=" + hex8(c.a[1]) +
                                        " a2=" + hex8(c.a[2]) + " a3=" + hex8(c.a[3]) +
                                        " status=" + hex8(status_out) + " config=" + hex8(config_out) + "\r\n";
        EXPECT_EQ(b.console(), loader_part + kernel_part);

        ASSERT_TRUE(b.handoff_seen());
        const board::Registers& at = b.handoff_registers();
        EXPECT_EQ(at.pc, uint32_t(KERNEL_LOAD_ADDR));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(at.gpr[board::A0 + i], c.a[i]) << "a" << i;
        EXPECT_EQ(b.handoff_memory(KERNEL_LOAD_ADDR, uint32_t(kernel.size())), kernel);

        expect_lines(kernel_write_back_ops(b), KERNEL_LOAD_ADDR, uint32_t(kernel.size()), c.name);
        // The move's one sync; the kernel write-back adds none.
        EXPECT_EQ(board::sync_count(b.trace()), 1u);
    }
}

TEST(BootTest, KernelOfChosenSizes) {
    // Kernels of these sizes: the write-back must cover exactly their lines,
    // and the decoded bytes must be the kernel's.
    for (uint32_t size : {1u, 2u, 32u, 33u, 64u, 65u, 4099u}) {
        const std::string name = "size " + std::to_string(size);
        SCOPED_TRACE(name);
        std::vector<uint8_t> kernel(size);
        for (uint32_t i = 0; i < size; ++i) kernel[i] = uint8_t(i * 7 + (i >> 5));
        const board::ElfImage elf = link_loader("kernel" + std::to_string(size), exact_payload(kernel));
        board::Board b;
        std::string error;
        ASSERT_TRUE(b.load_image(elf, KERNEL_LOAD_ADDR, &error)) << error;
        board::RunLimits limits;
        limits.stop_at_handoff = true;
        const board::RunResult r = b.run(limits);
        ASSERT_EQ(r.outcome, board::Outcome::Handoff) << r.message;
        EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR, size), kernel);
        expect_lines(kernel_write_back_ops(b), KERNEL_LOAD_ADDR, size, name);
    }
}

TEST(BootTest, Halts) {
    const std::vector<uint8_t> kernel = read_file(kBuild + "/default_kernel.bin");
    const std::vector<uint8_t> good = exact_payload(kernel);
    const auto with_header = [&](std::vector<uint8_t> h) {
        h.insert(h.end(), good.begin() + PAYLOAD_HEADER_SIZE, good.end());
        return h;
    };
    std::vector<uint8_t> truncated(good.begin(), good.begin() + PAYLOAD_HEADER_SIZE + (good.size() - PAYLOAD_HEADER_SIZE) / 2);
    // A stream of ones makes the first packet a match at position 0.
    std::vector<uint8_t> damaged = header(0x6D, uint32_t(kernel.size()));
    damaged.insert(damaged.end(), 64, 0xFF);

    const std::string properties = on_the_wire("Incorrect LZMA stream properties!\n\nSystem halted!\n");
    const std::string data_error = on_the_wire("Decompressing kernel... failed, data error!\n\nSystem halted!\n");
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        std::string after_banner;
    };
    const Case cases[] = {
        {"properties 225", with_header(header(225, uint32_t(kernel.size()))), properties},
        {"properties 255", with_header(header(255, uint32_t(kernel.size()))), properties},
        {"damaged stream", damaged, data_error},
        {"truncated stream", truncated, data_error},
        // Sizes no image build writes: refused before anything is decoded.
        {"kernel size 0", with_header(header(0x6D, 0)), data_error},
        {"kernel size past the loader", with_header(header(0x6D, KERNEL_SIZE_MAX + 1)), data_error},
        {"kernel size with a high half only", with_header(header(0x6D, 0, 1)), data_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const board::ElfImage elf = link_loader("halt", c.payload);
        board::Board b;
        std::string error;
        ASSERT_TRUE(b.load_image(elf, KERNEL_LOAD_ADDR, &error)) << error;
        const board::RunResult r = b.run();
        EXPECT_EQ(r.outcome, board::Outcome::Halted) << r.message;
        EXPECT_FALSE(b.handoff_seen());
        EXPECT_EQ(b.console(), banner() + c.after_banner);
        EXPECT_TRUE(kernel_write_back_ops(b).empty());
    }
}

TEST(BootTest, EndMarkerBeforeKernelSizeStillBootsTheWholeRange) {
    const std::vector<uint8_t> kernel = read_file(kBuild + "/default_kernel.bin");
    struct Case {
        const char* name;
        uint32_t declared;
    };
    // The largest size ends exactly at the loader: its last line is the one
    // just below LOADER_LINK_ADDR.
    const Case cases[] = {{"1000 bytes more", uint32_t(kernel.size()) + 1000}, {"largest", KERNEL_SIZE_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const board::ElfImage elf = link_loader("endmark", end_marker_payload(kernel, c.declared));
        board::Board b;
        std::string error;
        ASSERT_TRUE(b.load_image(elf, KERNEL_LOAD_ADDR, &error)) << error;
        const std::vector<uint8_t> loaded = b.read_bytes(KERNEL_LOAD_ADDR, uint32_t(kernel.size()) + 1000);
        run_good_boot(b);
        EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR, uint32_t(kernel.size())), kernel);
        // Past the end marker the range keeps the loaded copy.
        EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR + uint32_t(kernel.size()), 1000),
                  std::vector<uint8_t>(loaded.begin() + kernel.size(), loaded.end()));
        const auto ops = kernel_write_back_ops(b);
        expect_lines(ops, KERNEL_LOAD_ADDR, c.declared, c.name);
        if (!ops.empty()) {
            EXPECT_LT(ops.back().addr, uint32_t(LOADER_LINK_ADDR));
        }
    }
}

// The image build's own message for a link that the layout refused: the
// status and what it printed.
std::pair<int, std::string> explain_refusal(const std::string& kernel, const std::string& link_elf) {
    const std::string err = link_elf + ".explained";
    const std::string cmd = std::string(LOADER_SOURCE_DIR) + "/tools/explain-refused-link.sh '" + kernel + "' '" +
                            link_elf + ".map' '" + link_elf + ".log' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    const std::vector<uint8_t> text = read_file(err);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(text.begin(), text.end())};
}

// startup moves the image upward from KERNEL_LOAD_ADDR: the image with the
// tail of its move may span at most LOADER_LINK_ADDR - KERNEL_LOAD_ADDR
// bytes. Payloads padded past their stream give images of exact sizes
// around that limit; the padding is never read, so those that link boot
// quickly.
TEST(MoveLimitTest, LargestImageBootsAndOneLargerIsRefused) {
    const std::vector<uint8_t> kernel = read_file(kBuild + "/default_kernel.bin");
    const std::vector<uint8_t> payload = exact_payload(kernel);
    std::string error;
    const board::ElfImage probe = link_loader("limit_probe", payload);
    ASSERT_TRUE(probe.symbol("PAYLOAD_START")) << "the probe did not link";
    // Code and texts: what comes before the payload.
    const uint32_t before_payload = probe.symbol("PAYLOAD_START").value_or(0) - LOADER_LINK_ADDR;
    const uint32_t limit = LOADER_LINK_ADDR - KERNEL_LOAD_ADDR;

    struct Case {
        const char* name;
        uint32_t image_size;
        bool moves;
    };
    const Case cases[] = {
        {"a tail of one byte ending at the limit", limit - 1, true},
        {"the largest image, no tail", limit, true},
        {"one byte more", limit + 1, false},
        {"a word more", limit + 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> padded = payload;
        padded.resize(c.image_size - before_payload, 0xA5);
        const std::string elf = board::work_path("limit.link.elf");
        const bool linked = board::link_loader_image(elf, board::loader_objects(), padded, &error);
        ASSERT_EQ(linked, c.moves) << error;
        if (!c.moves) {
            EXPECT_NE(error.find("the loader image cannot move itself"), std::string::npos) << error;
            EXPECT_NE(error.find("use a smaller kernel or one that compresses better"), std::string::npos) << error;
            continue;
        }
        const auto image = board::ElfImage::read(elf, &error);
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->segment().size(), c.image_size);
        EXPECT_EQ(image->symbol("WORKVARS_ADDR").value_or(0), LOADER_LINK_ADDR + limit);

        board::Config config;
        config.tracing = board::Tracing::Off;
        board::Board b(config);
        ASSERT_TRUE(b.load_image(*image, KERNEL_LOAD_ADDR, &error)) << error;
        run_good_boot(b);
        EXPECT_EQ(b.read_bytes(KERNEL_LOAD_ADDR, uint32_t(kernel.size())), kernel);
    }
}

TEST(MoveLimitTest, IncompressibleKernelNearTheLargestSizeIsRefusedByName) {
    // Random bytes grow a little in compression: 24,500,000 of them need
    // more room than the move allows, although the kernel itself would fit.
    std::vector<uint8_t> kernel(24500000);
    std::mt19937 rng(13);
    for (auto& byte : kernel) byte = uint8_t(rng());
    const std::string kernel_path = board::work_path("incompressible.bin");
    {
        std::ofstream f(kernel_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(kernel.data()), std::streamsize(kernel.size()));
        ASSERT_TRUE(f.flush());
    }
    const std::vector<uint8_t> payload = exact_payload(kernel);
    const std::string elf = board::work_path("incompressible.link.elf");
    std::string error;
    ASSERT_FALSE(board::link_loader_image(elf, board::loader_objects(), payload, &error));

    const auto [status, message] = explain_refusal(kernel_path, elf);
    EXPECT_EQ(status, 1);
    // One message: the kernel, the image's size, the limit, what to do.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    const uint32_t before_payload = [&] {
        const board::ElfImage probe = link_loader("incompressible_probe", header(0x6D, 1));
        return probe.symbol("PAYLOAD_START") ? *probe.symbol("PAYLOAD_START") - LOADER_LINK_ADDR : 0;
    }();
    for (const std::string& part : {kernel_path + ": refused",
                                    "the loader image would be " + std::to_string(before_payload + payload.size()) +
                                        " bytes",
                                    std::string("more than the 24772608"),
                                    std::string("use a smaller kernel or one that compresses better")})
        EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
}

}  // namespace
