// Bad input to the image build (make KERNEL=... / CROSS_COMPILE=...) and to
// boardsim: each must fail with a message that names the file and the
// problem, a non-zero exit, and no output left behind or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kBuild = LOADER_BUILD_DIR;
const std::string kSource = LOADER_SOURCE_DIR;

std::string scratch(const std::string& name) {
    return std::string(BAD_INPUT_SCRATCH_DIR) + "/" + name + "." + std::to_string(getpid());
}

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Command {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line with its standard output and error apart.
Command run(const std::string& line) {
    const std::string out = scratch("cmd.out"), err = scratch("cmd.err");
    Command c;
    const int raw = std::system((line + " >" + out + " 2>" + err + " </dev/null").c_str());
    c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto o = read_file(out), e = read_file(err);
    c.out.assign(o.begin(), o.end());
    c.err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return c;
}

// make as a person runs it in the source tree, outside the make that runs the
// tests (whose job server and flags must not reach it), on the tests' own
// build directory: the user's is not the tests' to touch.
Command make(const std::string& args) {
    return run("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C " + kSource + " BUILD=" +
               kBuild + " " + args);
}

// What the image build leaves in the build directory.
const char* const kOutputs[] = {"payload.lzma", "loader.link.elf", "loader.bin", "loader.elf"};

TEST(ImageBuildBadInput, RefusesWithOneMessageAndKeepsTheOutputs) {
    const std::string empty = scratch("empty.bin"), huge = scratch("huge.bin"), dir = scratch("kernel_dir");
    std::ofstream(empty).close();
    std::ofstream(huge).close();
    ASSERT_EQ(truncate(huge.c_str(), 24772609), 0);  // sparse: one byte over the limit
    mkdir(dir.c_str(), 0755);
    // A compiler that exists but builds for another machine.
    const std::string other = scratch("other-");
    std::ofstream(other + "gcc") << "#!/bin/sh\necho x86_64-linux-gnu\n";
    chmod((other + "gcc").c_str(), 0755);

    struct Case {
        const char* name;
        std::string args;
        std::vector<std::string> message;  // all of these, in one line
    };
    const Case cases[] = {
        {"missing kernel", "KERNEL=" + scratch("missing.bin"), {scratch("missing.bin"), "no such file"}},
        {"kernel is a directory", "KERNEL=" + dir, {dir, "cannot read the kernel image"}},
        {"empty kernel", "KERNEL=" + empty, {empty, "the kernel image is empty"}},
        {"oversized kernel", "KERNEL=" + huge, {huge, "24772609 bytes, more than the 24772608"}},
        {"no such cross compiler", "CROSS_COMPILE=" + scratch("none-"), {scratch("none-") + "gcc", "not found"}},
        {"cross compiler for another machine", "CROSS_COMPILE=" + other, {other + "gcc", "not MIPS"}},
    };
    std::vector<std::vector<char>> before;
    for (const char* o : kOutputs) before.push_back(read_file(kBuild + "/" + o));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Command r = make(c.args + " image");
        EXPECT_NE(r.status, 0);
        const std::string all = r.out + r.err;
        bool found = false;
        for (size_t at = 0, next; at < all.size(); at = next + 1) {
            next = all.find('\n', at);
            if (next == std::string::npos) next = all.size();
            const std::string line = all.substr(at, next - at);
            bool has_all = true;
            for (const auto& m : c.message) has_all = has_all && line.find(m) != std::string::npos;
            found = found || has_all;
        }
        EXPECT_TRUE(found) << "no line names the file and the problem:\n" << all;
        for (size_t i = 0; i < std::size(kOutputs); ++i)
            EXPECT_TRUE(read_file(kBuild + "/" + kOutputs[i]) == before[i]) << kOutputs[i] << " changed";
        EXPECT_FALSE(exists(kBuild + "/payload.lzma.tmp"));
    }
    std::remove(huge.c_str());
}

// The boot file, damaged in ways a copy or a wrong build gives.
TEST(BoardsimBadInput, RefusesDamagedBootFilesWithoutOutput) {
    const std::vector<char> good = read_file(kBuild + "/loader.elf");
    ASSERT_GT(good.size(), 0x1000u);
    struct Case {
        const char* name;
        std::vector<char> (*damage)(std::vector<char>);
        const char* problem;
    };
    const Case cases[] = {
        {"empty", [](std::vector<char>) { return std::vector<char>(); }, "not an ELF file"},
        {"cut in the ELF header", [](std::vector<char> f) { f.resize(30); return f; }, "not an ELF file"},
        {"cut in the program headers", [](std::vector<char> f) { f.resize(64); return f; }, "truncated"},
        {"cut in the segment", [](std::vector<char> f) { f.resize(0x1000 + 100); return f; }, "truncated"},
        {"little-endian", [](std::vector<char> f) { f[5] = 1; return f; }, "not a big-endian ELF file"},
        {"x86", [](std::vector<char> f) { f[18] = 0; f[19] = 3; return f; }, "not a MIPS ELF file"},
        {"64-bit", [](std::vector<char> f) { f[4] = 2; return f; }, "not a 32-bit ELF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string boot = scratch("damaged.elf"), dump = scratch("kernel.dump");
        {
            const std::vector<char> f = c.damage(good);
            std::ofstream(boot, std::ios::binary).write(f.data(), std::streamsize(f.size()));
        }
        const Command r = run(std::string(BOARDSIM) + " " + boot + " --dump-kernel " + dump);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(boot + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dump)) << "a kernel dump was left behind";
        std::remove(boot.c_str());
    }
}

}  // namespace
