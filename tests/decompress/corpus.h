// Inputs of several kinds for round trips and the benchmark.
#ifndef TESTS_DECOMPRESS_CORPUS_H
#define TESTS_DECOMPRESS_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed);
// Long runs of a few byte values, with short breaks between them.
std::vector<uint8_t> runs(std::size_t n);
// English-like text from a small vocabulary.
std::vector<uint8_t> text(std::size_t n, uint32_t seed);
// Real MIPS machine code: the cross toolchain's libraries, concatenated in
// name order, up to n bytes. Empty when none are installed.
std::vector<uint8_t> mips_code(std::size_t n, const std::string& dir = "/usr/mips-linux-gnu/lib");

}  // namespace corpus

#endif
