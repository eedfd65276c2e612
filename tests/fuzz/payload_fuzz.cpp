// Fuzz target: one payload, read and decoded the way the main sequence does
// it, through the working variables, with the loader's own header reader and
// decode_payload.
//
// The address sanitizer sees every buffer at its exact size: the payload (as
// libFuzzer hands it over), the kernel image of kernel_size bytes and
// prob_table of its entries, so a read outside the payload or a write outside
// the other two ends the run. Beyond that each input is checked for what the
// header reader must leave behind, for a decode_result that is success or a
// data error, for probabilities that stay within their range, against the
// reference decoder on every input (the same verdict, every byte of the
// kernel buffer, every table entry), and, where liblzma decodes the same
// stream without complaint, for the same bytes.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "boot/memory_map.h"
#include "decompress/decompress.h"
#include "decompress/lzma_decoder.h"
#include "tests/reference/reference_decoder.h"

extern "C" working_variables workvars;
working_variables workvars;
uint8_t* host_kernel_image;
uint32_t* host_prob_table;

namespace {

// A larger kernel_size is folded below this, so that one input stays cheap;
// the decoder's handling of size does not change with its magnitude.
constexpr uint32_t kMaxKernelSize = 1u << 16;
// What the decoder must leave alone where it writes nothing.
constexpr uint8_t kKernelFill = 0xA5;
// Values of working variables that the header reader must not touch.
constexpr uint32_t kUntouched = 0xEEEEEEEE;
uint32_t* const kUntouchedTable = reinterpret_cast<uint32_t*>(uintptr_t(0x5EED0001));
uint8_t* const kUntouchedLoadAddr = reinterpret_cast<uint8_t*>(uintptr_t(0x5EED0002));

[[noreturn]] void fail(const char* what, unsigned line) {
    std::fprintf(stderr, "payload_fuzz:%u: check failed: %s\n", line, what);
    std::abort();
}
#define CHECK(cond)                                \
    do {                                           \
        if (!(cond)) fail(#cond, __LINE__);        \
    } while (0)

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// liblzma's decoder on the same stream, with a header of its own that states
// kernel_size and a dictionary that holds the whole output, and the stream's
// first byte set to zero (liblzma insists on it; the loader never looks at
// it). Returns true when liblzma ends the stream without an error; out holds
// what it produced.
bool oracle_decode(const uint8_t* stream, size_t length, uint8_t properties, uint32_t size,
                   std::vector<uint8_t>& out) {
    uint32_t dict = 4096;
    while (dict < size) dict <<= 1;
    std::vector<uint8_t> in = {properties};
    for (int i = 0; i < 4; ++i) in.push_back(uint8_t(dict >> (8 * i)));
    for (int i = 0; i < 8; ++i) in.push_back(i < 4 ? uint8_t(size >> (8 * i)) : 0);
    in.insert(in.end(), stream, stream + length);
    if (length > 0) in[PAYLOAD_HEADER_SIZE] = 0;

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return false;
    out.assign(size, 0);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(size - strm.avail_out);
    lzma_end(&strm);
    return ret == LZMA_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The image build never makes a payload without its whole header (the
    // link refuses one), and the reader relies on that.
    if (size < PAYLOAD_HEADER_SIZE || size > 0xFFFFFFFFu) return 0;

    workvars.payload_ptr = data;
    workvars.payload_left = uint32_t(size);
    workvars.lc = workvars.lp = workvars.pb = kUntouched;
    workvars.kernel_size = kUntouched;
    workvars.prob_table_addr = kUntouchedTable;
    workvars.kernel_load_addr = kUntouchedLoadAddr;

    const header_verdict verdict = read_payload_header();

    // Exactly the header's bytes consumed, whatever the verdict.
    CHECK(workvars.payload_ptr == data + PAYLOAD_HEADER_SIZE);
    CHECK(workvars.payload_left == size - PAYLOAD_HEADER_SIZE);
    CHECK(workvars.kernel_size == le32(data + 5));
    CHECK(workvars.prob_table_addr == kUntouchedTable);
    CHECK(workvars.kernel_load_addr == kUntouchedLoadAddr);
    const uint8_t properties = data[0];
    if (properties >= 225) {
        CHECK(verdict == header_properties_error);
        CHECK(workvars.lc == kUntouched && workvars.lp == kUntouched && workvars.pb == kUntouched);
        return 0;
    }
    CHECK(verdict == header_accepted);
    CHECK(workvars.lc == properties % 9u);
    CHECK(workvars.lp == (properties / 9u) % 5u);
    CHECK(workvars.pb == properties / 45u);

    uint32_t kernel_size = workvars.kernel_size;
    if (kernel_size > kMaxKernelSize) kernel_size %= kMaxKernelSize + 1;
    workvars.kernel_size = kernel_size;

    const uint32_t count = lzma::prob_table_count(workvars.lc, workvars.lp);
    std::vector<uint32_t> table(count, 0xDEADBEEF);
    std::vector<uint8_t> kernel(kernel_size, kKernelFill);
    host_prob_table = table.data();
    host_kernel_image = kernel.data();

    const decode_result result = decode_payload();
    CHECK(result == decode_success || result == decode_data_error);

    // The decoder keeps its own input position: the working variables keep
    // what the header reader left.
    CHECK(workvars.payload_ptr == data + PAYLOAD_HEADER_SIZE);
    CHECK(workvars.payload_left == size - PAYLOAD_HEADER_SIZE);
    CHECK(workvars.kernel_size == kernel_size);
    CHECK(workvars.prob_table_addr == table.data());

    // The table is filled before anything can fail, and its updates keep
    // every entry strictly between certainty either way.
    for (uint32_t p : table) CHECK(p >= 31 && p <= 2017);

    // The reference decoder, on buffers of its own filled the same way.
    std::vector<uint32_t> ref_table(reference::table_entries(workvars.lc, workvars.lp), 0xDEADBEEF);
    std::vector<uint8_t> ref_kernel(kernel_size, kKernelFill);
    const reference::outcome ref = reference::decode(data + PAYLOAD_HEADER_SIZE, uint32_t(size - PAYLOAD_HEADER_SIZE), ref_kernel.data(), kernel_size,
                                                     ref_table.data(), workvars.lc, workvars.lp, workvars.pb);
    CHECK(ref.success == (result == decode_success));
    CHECK(ref_kernel == kernel);
    CHECK(ref_table == table);

    // Where liblzma takes the stream, so must the loader, with the same
    // bytes; the loader may take more (it ignores the first byte and never
    // compares a distance with the dictionary size).
    if (kernel_size > 0) {
        std::vector<uint8_t> expected;
        if (oracle_decode(data + PAYLOAD_HEADER_SIZE, size - PAYLOAD_HEADER_SIZE, properties, kernel_size, expected)) {
            CHECK(result == decode_success);
            for (size_t i = 0; i < expected.size(); ++i) CHECK(kernel[i] == expected[i]);
            // Short of kernel_size only at an end marker: nothing after it.
            for (size_t i = expected.size(); i < kernel.size(); ++i) CHECK(kernel[i] == kKernelFill);
        }
    }
    return 0;
}
