// The table size the memory map prints, as the image build runs the program:
// the count for each lc and lp the header reader accepts, and a refusal with
// a usage line for anything else.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/harness/test_support.h"

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun prob_table_count(const std::string& args) {
    const std::string out = "/tmp/prob_table_count_test." + std::to_string(getpid());
    const int raw = std::system((std::string(PROB_TABLE_COUNT_PATH) + " " + args + " >" + out + " 2>" + out +
                                 ".err").c_str());
    const auto text = [](const std::string& p) {
        const auto bytes = test_support::read_file(p);
        return std::string(bytes.begin(), bytes.end());
    };
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(out), text(out + ".err")};
    std::remove(out.c_str());
    std::remove((out + ".err").c_str());
    return r;
}

TEST(ProbTableCount, CountsTheEntriesForEachLcAndLp) {
    // 1846 fixed entries, then 0x300 for each literal coder.
    const struct {
        const char* args;
        const char* out;
    } cases[] = {
        {"0 0", "2614\n"},  {"1 2", "7990\n"}, {"3 0", "7990\n"},
        {"0 4", "14134\n"}, {"8 0", "198454\n"}, {"8 4", "3147574\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = prob_table_count(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST(ProbTableCount, RefusesWhatNoPayloadCanHave) {
    const char* const cases[] = {"9 0", "0 5", "-1 0", "1x 2", "'' 2", "1", "1 2 3", ""};
    for (const char* args : cases) {
        const ToolRun r = prob_table_count(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "usage: prob_table_count LC LP (lc 0 to 8, lp 0 to 4)\n") << args;
    }
}

}  // namespace
