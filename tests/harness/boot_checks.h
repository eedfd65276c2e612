// Helpers of the board tests that boot the loader's own images: what the
// console shows, the payload header, test-time links, the kernel write-back's
// cache operations.
#ifndef TESTS_HARNESS_BOOT_CHECKS_H
#define TESTS_HARNESS_BOOT_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/board/board.h"

namespace boot_checks {

// The banner as it reaches the UART: the loader's name and the maker's
// notice, read from the shipped link ELF.
std::string banner();

std::string hex8(uint32_t v);

// The image build's own header layout, with the size the test chooses.
std::vector<uint8_t> header(uint8_t properties, uint32_t size_low, uint32_t size_high = 0);

// Links startup, objects and payload into a scratch ELF named after name and
// reads it back; a failed link or read is a test failure (and an empty image).
board::ElfImage link_with(const std::string& name, const std::vector<std::string>& objects,
                          const std::vector<uint8_t>& payload);

// Every line from the one holding `start` to the one holding the last byte,
// each as the data-cache operation and then the instruction-cache one.
void expect_lines(const std::vector<board::CacheOp>& ops, uint32_t start, uint32_t size, const std::string& name);

}  // namespace boot_checks

#endif
