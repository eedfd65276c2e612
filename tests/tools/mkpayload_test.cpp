// The image build's compressor, run as users run it: what it writes for a
// good kernel image, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "tests/harness/lzma_payload.h"
#include "tests/harness/test_support.h"

using test_support::read_file;

namespace {

struct ToolRun {
    int status;
    std::string err;
};

// Each test gets a fresh directory, so any file found there was made by that test, and the whole
// directory is deleted afterwards.
class MkpayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char tmpl[] = "/tmp/mkpayload_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write_file(const std::string& p, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the tool is started.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static bool exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    // Goes through the shell, hence the quotes around the paths, and collects the tool's messages
    // in a file that each run overwrites.
    ToolRun run(const std::string& in, const std::string& out) {
        const std::string err = path("stderr");
        const std::string cmd = std::string(MKPAYLOAD_PATH) + " '" + in + "' '" + out + "' 2>'" + err + "'";
        int raw = std::system(cmd.c_str());
        auto bytes = read_file(err);
        // -1 marks a tool that did not exit by itself, such as one ended by a signal, so a crash
        // cannot pass for the exit status 1 of a refusal.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(bytes.begin(), bytes.end())};
    }

    std::string dir_;
};

// liblzma's decoder on the payload's stream with the image build's settings.
std::vector<uint8_t> decode_raw_lzma1(const std::vector<uint8_t>& payload, uint64_t size) {
    lzma_payload::stream_options options;
    // These are literals, not values read from the payload's header, so the stream is checked
    // independently of what the header says.
    options.lc = 1;
    options.lp = 2;
    options.pb = 2;
    options.dict_size = 8u << 20;
    std::vector<uint8_t> out;
    // The payload must hold at least the header, or the start of this range would lie past its
    // end.
    const std::vector<uint8_t> stream(payload.begin() + PAYLOAD_HEADER_SIZE, payload.end());
    // An empty result stands for a failed decode, which is unambiguous because the tests decode
    // only kernels that are not empty.
    if (!lzma_payload::oracle_decompress(stream, options, size, out)) return {};
    return out;
}

TEST_F(MkpayloadTest, WritesHeaderAndAnExactSizeStream) {
    std::vector<uint8_t> kernel(70001);
    std::mt19937 rng(7);
    // Each 3000 bytes are half a counting pattern and half noise, so the stream carries both
    // matches and literals. The fixed seed gives the same kernel on each run.
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = (i % 3000 < 1500) ? uint8_t(i) : uint8_t(rng());
    write_file(path("k.bin"), kernel);

    ToolRun r = run(path("k.bin"), path("p.lzma"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto payload = read_file(path("p.lzma"));
    ASSERT_GT(payload.size(), size_t(PAYLOAD_HEADER_SIZE));
    const std::vector<uint8_t> header(payload.begin(), payload.begin() + PAYLOAD_HEADER_SIZE);
    // lc 1, lp 2, pb 2; 8 MiB dictionary; 70001 = 0x11171 as a 64-bit size.
    const std::vector<uint8_t> want = {0x6D, 0x00, 0x00, 0x80, 0x00, 0x71, 0x11, 0x01, 0x00,
                                       0x00, 0x00, 0x00, 0x00};
    // The first byte is (2 * 5 + 2) * 9 + 1 = 109 = 0x6D, and the fields after it are
    // little-endian.
    EXPECT_EQ(header, want);
    EXPECT_EQ(decode_raw_lzma1(payload, kernel.size()), kernel);
    // Nothing follows the stream: without its last byte it no longer decodes.
    payload.pop_back();
    EXPECT_TRUE(decode_raw_lzma1(payload, kernel.size()).empty());
    // The temporary name is gone because success renames it to the output.
    EXPECT_FALSE(exists(path("p.lzma.tmp")));
}

TEST_F(MkpayloadTest, OneByteKernel) {
    write_file(path("k.bin"), {0x42});
    ToolRun r = run(path("k.bin"), path("p.lzma"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto payload = read_file(path("p.lzma"));
    EXPECT_EQ(decode_raw_lzma1(payload, 1), std::vector<uint8_t>{0x42});
}


TEST_F(MkpayloadTest, RefusesBadInputAndLeavesNoOutput) {
    write_file(path("empty.bin"), {});
    {
        // One byte more than fits below the loader's link address; sparse.
        std::FILE* f = std::fopen(path("huge.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Extends the file without writing data. The resulting 24772609 is the number the
        // oversized case looks for in the message.
        ASSERT_EQ(ftruncate(fileno(f), 24772608 + 1), 0);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir(path("a_directory").c_str(), 0755), 0);
    write_file(path("good.bin"), {1, 2, 3});
    write_file(path("vmlinux"), {0x7F, 'E', 'L', 'F', 1, 2, 1, 0});
    // A regular file used as a directory in an output path, so creating anything under it fails
    // whatever the user's permissions.
    write_file(path("plain_file"), {0});

    struct Case {
        std::string name, in, out, problem;
    };
    // Each case has its own output name, so a file left by one cannot be blamed on another.
    const std::vector<Case> cases = {
        {"missing kernel", path("missing.bin"), path("out1"), "cannot read the kernel image"},
        {"empty kernel", path("empty.bin"), path("out2"), "is empty"},
        {"oversized kernel", path("huge.bin"), path("out3"), "24772609 bytes"},
        {"kernel is a directory", path("a_directory"), path("out4"), "cannot read the kernel image"},
        {"missing output directory", path("good.bin"), path("nodir/out5"), "cannot write the payload"},
        {"output under a file", path("good.bin"), path("plain_file/out6"), "cannot write the payload"},
        {"ELF kernel", path("vmlinux"), path("out7"),
         "an ELF file, not a raw kernel image; make the raw image with objcopy -O binary"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(c.in, c.out);
        EXPECT_EQ(r.status, 1) << c.name;
        // Status 1 alone would not tell one refusal from another, so the message must contain the
        // text for this case.
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << c.name << ": " << r.err;
        // The message names the file it is about.
        const std::string& named = c.problem.rfind("cannot write", 0) == 0 ? c.out : c.in;
        EXPECT_NE(r.err.find(named), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(c.out)) << c.name;
        EXPECT_FALSE(exists(c.out + ".tmp")) << c.name;
    }
}

TEST_F(MkpayloadTest, FailedRunKeepsNoPartialFileOverAnOldOne) {
    // A refused build must not leave a half-written payload where the old
    // one was, nor destroy the old one's name with a partial file.
    write_file(path("empty.bin"), {});
    write_file(path("vmlinux"), {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0});
    for (const char* kernel : {"empty.bin", "vmlinux"}) {
        // Written anew for each kernel, so both refusals start with the old payload in place.
        write_file(path("p.lzma"), {9, 9, 9});
        ToolRun r = run(path(kernel), path("p.lzma"));
        EXPECT_EQ(r.status, 1) << kernel;
        EXPECT_EQ(read_file(path("p.lzma")), (std::vector<uint8_t>{9, 9, 9})) << kernel;
        EXPECT_FALSE(exists(path("p.lzma.tmp"))) << kernel;
    }
}

TEST_F(MkpayloadTest, AcceptsTheLargestKernel) {
    // Exactly as many bytes as fit below the loader's link address; sparse.
    const uint32_t largest = 24772608;
    {
        std::FILE* f = std::fopen(path("largest.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), largest), 0);
        std::fclose(f);
    }
    ToolRun r = run(path("largest.bin"), path("p.lzma"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto payload = read_file(path("p.lzma"));
    ASSERT_GT(payload.size(), size_t(PAYLOAD_HEADER_SIZE));
    // 24772608 = 0x017A0000 as the 64-bit size.
    const std::vector<uint8_t> size_field = {0x00, 0x00, 0x7A, 0x01, 0x00, 0x00, 0x00, 0x00};
    // The size field starts at offset 5, after the properties byte and the four dictionary size
    // bytes.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 5, payload.begin() + PAYLOAD_HEADER_SIZE), size_field);
    // The extended part of the file reads as zeros, so the decoded kernel must be all zeros.
    EXPECT_EQ(decode_raw_lzma1(payload, largest), std::vector<uint8_t>(largest, 0));
}

TEST_F(MkpayloadTest, UsageErrors) {
    const std::string cmd = std::string(MKPAYLOAD_PATH) + " only-one-argument 2>/dev/null";
    int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    // 2 is kept for wrong usage, apart from the 1 returned for input the tool refuses.
    EXPECT_EQ(WEXITSTATUS(raw), 2);
}

}  // namespace
