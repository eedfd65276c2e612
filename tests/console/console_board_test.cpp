// The console's MIPS code on the simulated board, driven by the stand-in
// main sequence of tests/fixtures/console_boot_main.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board.h"

namespace {

// Scenarios of the stand-in, passed in a0.
enum : uint32_t { putc_80_ff_7f = 0, putc_a = 1, printf_seven = 2, printf_too_wide = 3, printf_mixed = 4 };

struct range {
    uint32_t begin = 0, end = 0;
    bool holds(uint32_t pc) const { return pc >= begin && pc < end; }
};

range routine(const board::ElfImage& elf, const std::string& name) {
    for (const board::ElfSymbol& s : elf.symbols())
        if (s.name == name) return {s.value, s.value + s.size};
    ADD_FAILURE() << "no symbol " << name;
    return {};
}

class ConsoleOnBoard : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto elf = board::ElfImage::read(CONSOLE_TEST_ELF, &error);
        ASSERT_TRUE(elf) << error;
        elf_ = std::make_unique<board::ElfImage>(*elf);
    }

    // Runs one scenario to its halt.
    board::RunResult run(uint32_t scenario, const std::vector<bool>& thre = {}) {
        board_ = std::make_unique<board::Board>();
        std::string error;
        EXPECT_TRUE(board_->load_image(*elf_, elf_->segment_vaddr(), &error)) << error;
        board_->set_gpr(board::A0, scenario);
        board_->set_thre_script(thre);
        board::RunLimits limits;
        limits.max_insns = 1'000'000;
        return board_->run(limits);
    }

    // The UART accesses as L (status load) and S (store).
    std::string accesses() const {
        std::string s;
        for (const board::UartAccess& a : board_->uart_log())
            s += a.kind == board::UartAccess::LoadLsr ? 'L' : 'S';
        return s;
    }

    std::unique_ptr<board::ElfImage> elf_;
    std::unique_ptr<board::Board> board_;
};

TEST_F(ConsoleOnBoard, StoresEachCharacterSignExtendedToAWord) {
    const board::RunResult r = run(putc_80_ff_7f);
    ASSERT_EQ(r.outcome, board::Outcome::Halted) << r.message;
    EXPECT_EQ(board::thr_words(board_->uart_log()), (std::vector<uint32_t>{0xFFFFFF80, 0xFFFFFFFF, 0x0000007F}));
    // An idle UART: one load before and one after every store, so the end
    // wait of one character and the start wait of the next both happen.
    EXPECT_EQ(accesses(), "LSLLSLLSL");
    const range putc = routine(*elf_, "console_putc");
    for (const board::UartAccess& a : board_->uart_log())
        EXPECT_TRUE(putc.holds(a.pc)) << std::hex << "UART access at pc 0x" << a.pc;
}

TEST_F(ConsoleOnBoard, PutcWaitsForAnEmptyHoldingRegisterBeforeAndAfterTheStore) {
    const board::RunResult r =
        run(putc_a, {false, false, false, true, false, false, false, false, true});
    ASSERT_EQ(r.outcome, board::Outcome::Halted) << r.message;
    // The store only after THRE is set, and the return only after it is set
    // again: the run halts right after the last scripted load.
    EXPECT_EQ(accesses(), "LLLLSLLLLL");
    EXPECT_EQ(board::thr_words(board_->uart_log()), std::vector<uint32_t>{0x41});
    EXPECT_TRUE(routine(*elf_, "boot_main").holds(r.pc)) << "halted outside the stand-in";
}

TEST_F(ConsoleOnBoard, PrintfPassesArgumentsBeyondTheArgumentRegisters) {
    const board::RunResult r = run(printf_seven);
    ASSERT_EQ(r.outcome, board::Outcome::Halted) << r.message;
    EXPECT_EQ(board_->console(), "1 2 3 4 5 6 7");
}

TEST_F(ConsoleOnBoard, PrintfConversionsOnTheTarget) {
    const board::RunResult r = run(printf_mixed);
    ASSERT_EQ(r.outcome, board::Outcome::Halted) << r.message;
    EXPECT_EQ(board_->console(), "two|  -42|c  |0000BEEF|101\n\r");
}

TEST_F(ConsoleOnBoard, OverlongFieldEndsInTheFatalMessageAndAnEndlessLoop) {
    const board::RunResult r = run(printf_too_wide);
    ASSERT_EQ(r.outcome, board::Outcome::Halted) << r.message;
    // The stand-in prints '!' if lp_Print ever returns.
    EXPECT_EQ(board_->console(), "abfatal error in lp_Print!");
    EXPECT_EQ(board_->read_word(r.pc), board::kHaltWord);
    EXPECT_FALSE(routine(*elf_, "boot_main").holds(r.pc)) << "lp_Print returned to its caller";
}

}  // namespace
