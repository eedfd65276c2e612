// Damaged payloads booted by the real MIPS loader on the simulated board.
//
// A loader image is linked around the payload of a small fixed kernel; each
// run damages that payload (bit flips, changed bytes, a cut, a changed
// header) with a fixed seed and boots it from the load address. Every run
// must end in one of the three outcomes with that outcome's exact console
// transcript: the hand-off, the properties halt or the data-error halt. Which
// one, the kernel image bytes (after a data error too) and the probability
// table are predicted by the reference decoder, which shares no code with the
// loader's. No store may land outside the memory the loader
// owns for that payload, and no run may take more instructions than a budget
// that grows with kernel_size and the payload's length.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "boot/texts.h"
#include "tests/board/board.h"
#include "tests/board/image_builder.h"
#include "tests/reference/reference_decoder.h"
#include "tests/harness/test_support.h"
#include "tools/mkpayload/payload_builder.h"

namespace {

const std::string kBuild = LOADER_BUILD_DIR;
using test_support::on_the_wire;
using test_support::read_file;

// Instruction budget: a fixed part for start-up, the move and the messages,
// and parts for every kernel byte, payload byte and prob_table entry. The
// whole-payload boot of this kernel takes well under half of it (checked
// below), so a run that exceeds it is looping, not just decoding.
constexpr uint64_t kBudgetFixed = 500'000;
constexpr uint64_t kBudgetPerKernelByte = 100;
constexpr uint64_t kBudgetPerPayloadByte = 100;
constexpr uint64_t kBudgetPerTableEntry = 4;

constexpr uint32_t kUartBegin = CONSOLE_UART_ADDR, kUartEnd = CONSOLE_UART_ADDR + 0x20;
constexpr uint32_t kSeed = 20240617;

enum class Expect { Handoff, PropertiesHalt, DataErrorHalt };

const char* expect_name(Expect e) {
    switch (e) {
    case Expect::Handoff: return "hand-off";
    case Expect::PropertiesHalt: return "properties halt";
    case Expect::DataErrorHalt: return "data-error halt";
    }
    return "?";
}

std::string transcript(Expect e) {
    const std::string banner = std::string(text_banner) + text_maker_notice;
    switch (e) {
    case Expect::Handoff:
        return on_the_wire(banner + text_decompressing + text_done + "Starting kernel at 80060000...\n\n");
    case Expect::PropertiesHalt: return on_the_wire(banner + text_bad_properties + text_system_halted);
    case Expect::DataErrorHalt:
        return on_the_wire(banner + text_decompressing + text_failed + text_data_error + text_system_halted);
    }
    return {};
}

// A few KB of what a kernel holds: machine code, text, tables of small
// numbers, runs of zeros, and some incompressible bytes.
std::vector<uint8_t> fixed_kernel() {
    std::vector<uint8_t> k = read_file(kBuild + "/default_kernel.bin");
    std::mt19937 rng(7);
    const std::string words[] = {"flash ", "kernel ", "board ", "loader ", "MIPS ", "\n"};
    for (int i = 0; i < 160; ++i) {
        const std::string& w = words[rng() % 6];
        k.insert(k.end(), w.begin(), w.end());
    }
    for (uint32_t i = 0; i < 512; ++i) k.push_back(uint8_t((i * 4) & 0xFF));
    k.insert(k.end(), 700, 0);
    for (int i = 0; i < 400; ++i) k.push_back(uint8_t(rng()));
    return k;
}

struct Image {
    board::ElfImage elf;
    uint32_t payload_run_addr = 0;  // the payload in the loaded copy
    uint32_t workvars = 0, stack_top = 0;
};

Image link_image(const std::string& name, const std::vector<uint8_t>& payload) {
    Image img;
    // Each test runs in a process of its own, several at once.
    const std::string path = board::work_path(name + "." + std::to_string(getpid()) + ".link.elf");
    std::string error;
    EXPECT_TRUE(board::link_loader_image(path, board::loader_objects(), payload, &error)) << error;
    auto elf = board::ElfImage::read(path, &error);
    EXPECT_TRUE(elf) << error;
    if (!elf) return img;
    img.elf = *elf;
    img.payload_run_addr = KERNEL_LOAD_ADDR + (elf->symbol("PAYLOAD_START").value_or(0) - LOADER_LINK_ADDR);
    img.workvars = elf->symbol("WORKVARS_ADDR").value_or(0);
    img.stack_top = elf->symbol("STACK_TOP").value_or(0);
    EXPECT_NE(img.workvars, 0u);
    EXPECT_NE(img.stack_top, 0u);
    return img;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A word of the board's memory.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// What the loader must do with a payload, as the main sequence decides it.
struct Prediction {
    Expect outcome = Expect::DataErrorHalt;
    bool decodes = false;        // decode_payload runs
    uint32_t kernel_size = 0;
    uint32_t table_entries = 0;  // written only when it decodes
};

Prediction predict_header(const std::vector<uint8_t>& payload) {
    Prediction p;
    const uint8_t properties = payload[0];
    p.kernel_size = le32(&payload[5]);
    if (properties >= 225) {
        p.outcome = Expect::PropertiesHalt;
        return p;
    }
    p.decodes = p.kernel_size - 1 < uint32_t(KERNEL_SIZE_MAX);
    if (p.decodes) p.table_entries = reference::table_entries(properties % 9, (properties / 9) % 5);
    return p;
}

struct Tally {
    std::map<Expect, unsigned> outcomes;
    unsigned runs = 0;
    uint64_t most_insns = 0;
    double most_budget_used = 0;
};

// Boots `payload` in `img` (the linked payload, or bytes of the same length
// written over it in the loaded copy) and checks everything the run must
// show, and counts the outcome in tally.
void boot_and_check(const Image& img, const std::vector<uint8_t>* patch, const std::vector<uint8_t>& payload,
                    const std::string& name, Tally& tally) {
    SCOPED_TRACE(name);
    Prediction p = predict_header(payload);

    board::Board b;
    std::string error;
    ASSERT_TRUE(b.load_image(img.elf, KERNEL_LOAD_ADDR, &error)) << error;
    if (patch) {
        ASSERT_TRUE(b.write_memory(img.payload_run_addr, patch->data(), uint32_t(patch->size())));
    }

    // The reference decoder on the same bytes, over what the kernel range
    // holds before the run (an end marker or a data error leaves the rest of
    // it as it was).
    std::vector<uint8_t> expected_kernel;
    std::vector<uint32_t> expected_table(p.table_entries);
    if (p.decodes) {
        expected_kernel = b.read_bytes(KERNEL_LOAD_ADDR, p.kernel_size);
        ASSERT_EQ(expected_kernel.size(), p.kernel_size);
        const uint8_t props = payload[0];
        const reference::outcome r =
            reference::decode(payload.data() + PAYLOAD_HEADER_SIZE, uint32_t(payload.size() - PAYLOAD_HEADER_SIZE), expected_kernel.data(),
                              p.kernel_size, expected_table.data(), props % 9, (props / 9) % 5, props / 45);
        p.outcome = r.success ? Expect::Handoff : Expect::DataErrorHalt;
    }

    // Stores are recorded everywhere but where the loader may write: the
    // kernel image (when it decodes), the move's destination up to the
    // working variables, the working variables, the stack and prob_table.
    const uint32_t kernel_end = KERNEL_LOAD_ADDR + (p.decodes ? p.kernel_size : 0);
    const uint32_t owned_end = img.stack_top + 4 * p.table_entries;
    b.record_stores(board::kRamBase, KERNEL_LOAD_ADDR);
    b.record_stores(kernel_end, LOADER_LINK_ADDR);
    b.record_stores(owned_end, 0xC0000000u);

    const uint64_t budget = kBudgetFixed + kBudgetPerKernelByte * (p.decodes ? p.kernel_size : 0) +
                            kBudgetPerPayloadByte * payload.size() + kBudgetPerTableEntry * p.table_entries;
    board::RunLimits limits;
    limits.max_insns = budget;
    limits.stop_at_handoff = true;
    const board::RunResult r = b.run(limits);

    const board::Outcome want = p.outcome == Expect::Handoff ? board::Outcome::Handoff : board::Outcome::Halted;
    ASSERT_EQ(board::outcome_name(r.outcome), std::string(board::outcome_name(want)))
        << "expected the " << expect_name(p.outcome) << "; at pc " << std::hex << r.pc << ": " << r.message;
    EXPECT_EQ(b.console(), transcript(p.outcome));
    for (const auto& s : board::stores(b.trace())) {
        if (s.addr >= kUartBegin && s.addr + s.size <= kUartEnd) continue;
        ADD_FAILURE() << "store of " << s.size << " bytes at 0x" << std::hex << s.addr << " from pc 0x" << s.pc
                      << " outside the loader's memory (kernel image to 0x" << kernel_end << ", prob_table to 0x"
                      << owned_end << ")";
        break;
    }
    if (p.decodes) {
        EXPECT_TRUE(b.read_bytes(KERNEL_LOAD_ADDR, p.kernel_size) == expected_kernel)
            << "the kernel image differs from the reference decoder's";
        const std::vector<uint8_t> table = b.read_bytes(img.stack_top, 4 * p.table_entries);
        ASSERT_EQ(table.size(), 4 * p.table_entries);
        bool same = true;
        for (uint32_t i = 0; i < p.table_entries && same; ++i)
            same = be32(&table[4 * i]) == expected_table[i];
        EXPECT_TRUE(same) << "prob_table differs from the reference decoder's";
    }
    tally.outcomes[p.outcome]++;
    tally.runs++;
    tally.most_insns = std::max(tally.most_insns, b.insn_count());
    tally.most_budget_used = std::max(tally.most_budget_used, double(b.insn_count()) / double(budget));
}

void report(const std::string& kind, const Tally& t) {
    std::printf("[ fault injection ] %s: %u runs: %u hand-off, %u properties halt, %u data-error halt; "
                "most instructions %llu, at most %.1f%% of the budget\n",
                kind.c_str(), t.runs, t.outcomes.count(Expect::Handoff) ? t.outcomes.at(Expect::Handoff) : 0,
                t.outcomes.count(Expect::PropertiesHalt) ? t.outcomes.at(Expect::PropertiesHalt) : 0,
                t.outcomes.count(Expect::DataErrorHalt) ? t.outcomes.at(Expect::DataErrorHalt) : 0,
                static_cast<unsigned long long>(t.most_insns), 100 * t.most_budget_used);
}

class FaultInjection : public ::testing::Test {
protected:
    // A failure here fails the test (in SetUpTestSuite it would only skip it).
    void SetUp() override {
        if (!image_) {
            kernel_ = new std::vector<uint8_t>(fixed_kernel());
            payload_ = new std::vector<uint8_t>();
            std::string error;
            ASSERT_TRUE(mkpayload::build_payload(*kernel_, *payload_, error)) << error;
            image_ = new Image(link_image("fault_injection", *payload_));
        }
        ASSERT_NE(image_->stack_top, 0u) << "the loader image was not linked";
    }

    // Damages a copy of the payload in place (same length) `runs` times and
    // boots each.
    template <typename Damage>
    Tally run_in_place(const std::string& kind, unsigned runs, uint32_t seed, Damage damage) {
        std::mt19937 rng(seed);
        Tally tally;
        for (unsigned i = 0; i < runs && !HasFatalFailure(); ++i) {
            std::vector<uint8_t> p = *payload_;
            const std::string what = damage(p, rng);
            boot_and_check(*image_, &p, p, kind + " #" + std::to_string(i) + " (" + what + ")", tally);
        }
        report(kind, tally);
        return tally;
    }

    static std::vector<uint8_t>* kernel_;
    static std::vector<uint8_t>* payload_;
    static Image* image_;
};

std::vector<uint8_t>* FaultInjection::kernel_ = nullptr;
std::vector<uint8_t>* FaultInjection::payload_ = nullptr;
Image* FaultInjection::image_ = nullptr;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// The undamaged payload: the baseline every budget and check is set against,
// with every store recorded to show that the recording sees the loader's.
TEST_F(FaultInjection, UndamagedPayloadBootsWithinHalfTheBudget) {
    Tally tally;
    boot_and_check(*image_, nullptr, *payload_, "undamaged", tally);
    ASSERT_EQ(tally.outcomes[Expect::Handoff], 1u);
    EXPECT_LT(tally.most_budget_used, 0.5);

    board::Board b;
    std::string error;
    ASSERT_TRUE(b.load_image(image_->elf, KERNEL_LOAD_ADDR, &error)) << error;
    b.record_stores(board::kRamBase, 0xC0000000u);
    board::RunLimits limits;
    limits.stop_at_handoff = true;
    ASSERT_EQ(b.run(limits).outcome, board::Outcome::Handoff);
    unsigned kernel = 0, moved = 0, workvars = 0, stack = 0, table = 0, uart = 0;
    for (const auto& s : board::stores(b.trace())) {
        if (s.addr >= KERNEL_LOAD_ADDR && s.addr < KERNEL_LOAD_ADDR + kernel_->size()) kernel++;
        else if (s.addr >= LOADER_LINK_ADDR && s.addr < image_->workvars) moved++;
        else if (s.addr >= image_->workvars && s.addr < image_->workvars + WORKVARS_SIZE) workvars++;
        else if (s.addr >= image_->workvars + WORKVARS_SIZE && s.addr < image_->stack_top) stack++;
        else if (s.addr >= image_->stack_top && s.addr < image_->stack_top + 4 * 7990) table++;
        else if (s.addr >= kUartBegin && s.addr < kUartEnd) uart++;
        else {
            ADD_FAILURE() << "store at " << hex(s.addr);
        }
    }
    EXPECT_GE(kernel, kernel_->size());
    EXPECT_EQ(moved, (image_->workvars - LOADER_LINK_ADDR) / 4);
    EXPECT_GE(workvars, 8u);
    EXPECT_GT(stack, 0u);
    EXPECT_GE(table, 7990u);
    EXPECT_EQ(uart, b.console().size());
}

TEST_F(FaultInjection, BitFlips) {
    run_in_place("bit flips", 150, kSeed, [](std::vector<uint8_t>& p, std::mt19937& rng) {
        const unsigned flips = 1 + rng() % 4;
        std::string what;
        for (unsigned i = 0; i < flips; ++i) {
            const uint32_t at = rng() % p.size(), bit = rng() % 8;
            p[at] ^= uint8_t(1u << bit);
            what += (i ? " " : "") + std::to_string(at) + "." + std::to_string(bit);
        }
        return what;
    });
}

TEST_F(FaultInjection, ChangedBytes) {
    run_in_place("changed bytes", 150, kSeed + 1, [](std::vector<uint8_t>& p, std::mt19937& rng) {
        const unsigned changes = 1 + rng() % 3;
        std::string what;
        for (unsigned i = 0; i < changes; ++i) {
            // Mostly in the stream; now and then a run of bytes.
            const uint32_t at = PAYLOAD_HEADER_SIZE + rng() % (p.size() - PAYLOAD_HEADER_SIZE);
            const uint32_t len = rng() % 8 == 0 ? 1 + rng() % 16 : 1;
            for (uint32_t j = at; j < at + len && j < p.size(); ++j) p[j] = uint8_t(rng());
            what += (i ? " " : "") + std::to_string(at) + "+" + std::to_string(len);
        }
        return what;
    });
}

TEST_F(FaultInjection, ChangedHeader) {
    const uint32_t size = uint32_t(kernel_->size());
    // Sizes around the true one and at the edges of what the loader takes.
    const uint32_t edge_sizes[] = {0, 1, size - 1, size + 1, 2 * size, 0x10000, KERNEL_SIZE_MAX,
                                   KERNEL_SIZE_MAX + 1, 0xFFFFFFFF};
    run_in_place("changed header", 120, kSeed + 2, [&](std::vector<uint8_t>& p, std::mt19937& rng) {
        auto put32 = [&](uint32_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
        };
        switch (rng() % 4) {
        case 0:
            p[0] = uint8_t(rng());
            return "properties " + std::to_string(p[0]);
        case 1: {
            const uint32_t s = edge_sizes[rng() % 9];
            put32(5, s);
            return "size " + hex(s);
        }
        case 2: {
            const uint32_t s = rng() % (4 * size);
            put32(5, s);
            return "size " + hex(s);
        }
        default:
            // Neither the dictionary size nor the high half of the size counts.
            put32(1, rng());
            put32(9, rng());
            return std::string("dictionary size and high size half");
        }
    });
}

// A cut moves the payload's end, which the loader knows only as a link-time
// constant: each length is linked as an image of its own.
TEST_F(FaultInjection, Truncations) {
    std::mt19937 rng(kSeed + 3);
    Tally tally;
    for (unsigned i = 0; i < 40 && !HasFatalFailure(); ++i) {
        // Within the last 64 bytes now and then: the stream's tail matters most.
        const uint32_t len = rng() % 4 == 0 ? uint32_t(payload_->size()) - 1 - rng() % 64
                                            : PAYLOAD_HEADER_SIZE + rng() % uint32_t(payload_->size() - PAYLOAD_HEADER_SIZE);
        std::vector<uint8_t> cut(payload_->begin(), payload_->begin() + len);
        const Image img = link_image("truncated" + std::to_string(i), cut);
        boot_and_check(img, nullptr, cut, "cut to " + std::to_string(len) + " bytes", tally);
    }
    report("truncations", tally);
}

}  // namespace
