// Inputs of several kinds for round trips and the benchmark.
#ifndef TESTS_HARNESS_CORPUS_H
#define TESTS_HARNESS_CORPUS_H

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
constexpr const char* kMipsLibraries = "/usr/mips-linux-gnu/lib";
std::vector<uint8_t> mips_code(std::size_t n, const std::string& dir = kMipsLibraries);
// Closer to a kernel image than mips_code, which is mostly symbol tables and
// padding: the .text sections of every ELF shared object in dir (regular
// files, in name order), then all their .rodata, then all their
// .data.rel.ro and .data, up to n bytes. Empty when none are found.
std::vector<uint8_t> kernel_like(std::size_t n, const std::string& dir = kMipsLibraries);

// The benchmark's corpora by name: "kernel-like" or "libraries" (mips_code);
// null for any other name.
using Maker = std::vector<uint8_t> (*)(std::size_t, const std::string&);
Maker bench_corpus(const std::string& kind);

}  // namespace corpus

#endif
