// Small helpers the host tests share.
#ifndef TESTS_HARNESS_TEST_SUPPORT_H
#define TESTS_HARNESS_TEST_SUPPORT_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the UART receives for a text: a CR after every LF.
inline std::string on_the_wire(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += '\r';
    }
    return out;
}

}  // namespace test_support

#endif
