// mkpayload KERNEL PAYLOAD: compresses a raw kernel image into the payload
// the loader carries. The output appears whole or not at all: it is written
// to a temporary file beside it and renamed into place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "boot/memory_map.h"
#include "tools/mkpayload/payload_builder.h"

namespace {

// An address as the messages write it, e.g. 0x81800000.
std::string hex_address(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(a));
    return buf;
}

// Reads a whole regular file; false (with errno set) for anything else.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        const int e = errno;  // fclose may change it
        std::fclose(f);
        errno = e;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fclose(f);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    uint8_t chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) errno = EIO;
    return ok;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "mkpayload: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkpayload KERNEL_IMAGE PAYLOAD\n");
        return 2;
    }
    const std::string kernel_path = argv[1];
    const std::string out_path = argv[2];

    std::vector<uint8_t> kernel;
    if (!read_file(kernel_path, kernel)) {
        return fail(kernel_path + ": cannot read the kernel image: " + std::strerror(errno));
    }
    if (kernel.empty()) return fail(kernel_path + ": the kernel image is empty");
    // The usual mistake: vmlinux instead of the raw image made from it. Its
    // ELF header would be entered as the kernel's first instructions.
    static const uint8_t elf_magic[] = {0x7F, 'E', 'L', 'F'};
    if (kernel.size() >= sizeof elf_magic && std::memcmp(kernel.data(), elf_magic, sizeof elf_magic) == 0) {
        return fail(kernel_path + ": an ELF file, not a raw kernel image; make the raw image with objcopy -O binary, "
                    "for example: mips-linux-gnu-objcopy -O binary " + kernel_path + " " + kernel_path + ".bin");
    }
    if (kernel.size() > KERNEL_SIZE_MAX) {
        return fail(kernel_path + ": the kernel image is " + std::to_string(kernel.size()) +
                    " bytes, more than the " + std::to_string(KERNEL_SIZE_MAX) +
                    " that fit below the running loader at " + hex_address(LOADER_LINK_ADDR));
    }

    std::vector<uint8_t> payload;
    std::string error;
    if (!mkpayload::build_payload(kernel, payload, error)) return fail(kernel_path + ": " + error);

    const std::string tmp_path = out_path + ".tmp";
    std::FILE* out = std::fopen(tmp_path.c_str(), "wb");
    if (!out) return fail(out_path + ": cannot write the payload: " + std::strerror(errno));
    bool ok = std::fwrite(payload.data(), 1, payload.size(), out) == payload.size();
    ok = (std::fflush(out) == 0) && ok;
    int saved = errno;
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(tmp_path.c_str(), out_path.c_str()) != 0) {
        if (ok) saved = errno;
        unlink(tmp_path.c_str());
        return fail(out_path + ": cannot write the payload: " + std::strerror(saved));
    }
    return 0;
}
