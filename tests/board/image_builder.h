// Links small loader images for board tests at test time and wraps them into
// boot files, with the commands, flags and objects the Makefile builds the
// product with (it writes them to LOADER_BUILD_DIR/image-build.txt).
#ifndef TESTS_BOARD_IMAGE_BUILDER_H
#define TESTS_BOARD_IMAGE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// Target objects and tools as the build left them.
std::string target_object(const std::string& source_path);  // "boot/startup.S" -> build/target/boot/startup.o
std::string work_path(const std::string& name);              // a scratch file for this test run

// The loader's objects after startup, in the product's link order.
std::vector<std::string> loader_objects();

// Links startup, the given objects and a payload holding these bytes into
// out (an ELF linked at LOADER_LINK_ADDR); writes the link map next to it.
bool link_loader_image(const std::string& out, const std::vector<std::string>& objects,
                       const std::vector<uint8_t>& payload, std::string* error);

// Writes a boot file around a raw image of these bytes, with the product's
// own writer (tools/make-bootfile.sh).
bool write_boot_file(const std::string& out, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace board

#endif
