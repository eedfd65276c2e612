// The rules every loader image's layout follows, checked in one place for
// the images the image build leaves in build/ (bootfile_test) and for those
// startup's tests link with payloads of chosen lengths (startup_test).
#ifndef TESTS_BOOT_LAYOUT_RULES_H
#define TESTS_BOOT_LAYOUT_RULES_H

#include <cstdint>
#include <vector>

#include "tests/board/elf_file.h"

namespace layout_rules {

// The link ELF's symbols against the raw image linked from it and the payload
// it carries: startup at the link address, the payload on a 4-byte boundary
// and last in the image, the working variables on the next 32-byte line,
// the stack above them. Reports each broken rule as a test failure.
void expect_layout_rules(const board::ElfFile& link, const std::vector<uint8_t>& image,
                         const std::vector<uint8_t>& payload);

}  // namespace layout_rules

#endif
