#include "tests/board/image_builder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "boot/memory_map.h"

namespace board {

namespace {

// Runs a command without a shell; its output goes to log.
bool run(const std::vector<std::string>& argv, const std::string& log, std::string* error) {
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        std::FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f) dup2(fileno(stdout), 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *error = argv[0] + " failed: " + text;
    return false;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

}  // namespace

std::string target_object(const std::string& source_path) {
    const std::string stem = source_path.substr(0, source_path.rfind('.'));
    return std::string(LOADER_BUILD_DIR) + "/target/" + stem + ".o";
}

std::string work_path(const std::string& name) { return std::string(BOARD_WORK_DIR) + "/" + name; }

bool link_loader_image(const std::string& out, const std::vector<std::string>& objects,
                       const std::vector<uint8_t>& payload, std::string* error) {
    const std::string payload_bin = out + ".payload.bin", payload_obj = out + ".payload.o", log = out + ".log";
    {
        std::ofstream f(payload_bin, std::ios::binary);
        f.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
        if (!f.flush()) {
            *error = payload_bin + ": cannot be written";
            return false;
        }
    }
    if (!run({std::string(CROSS_COMPILE) + "gcc", "-EB", "-march=24kc", "-mabi=32", "-mno-abicalls", "-fno-pic",
              "-G0", "-I" LOADER_SOURCE_DIR, "-DPAYLOAD_FILE=\"" + payload_bin + "\"", "-c",
              LOADER_SOURCE_DIR "/boot/payload.S", "-o", payload_obj},
             log, error))
        return false;
    std::vector<std::string> ld = {std::string(CROSS_COMPILE) + "ld", "-EB", "-nostdlib", "--orphan-handling=error",
                                   "--no-warn-rwx-segments", "-T", LOADER_BUILD_DIR "/loader.lds",
                                   "-Map", out + ".map", "-o", out, target_object("boot/startup.S")};
    ld.insert(ld.end(), objects.begin(), objects.end());
    ld.push_back(payload_obj);
    return run(ld, log, error);
}

bool write_boot_file(const std::string& out, const std::vector<uint8_t>& bytes, std::string* error) {
    std::vector<uint8_t> f = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(f, 2);                 // ET_EXEC
    put16(f, 8);                 // EM_MIPS
    put32(f, 1);                 // EV_CURRENT
    put32(f, KERNEL_LOAD_ADDR);  // e_entry
    put32(f, 52);                // e_phoff
    put32(f, 0);                 // e_shoff
    put32(f, 0x1000);            // e_flags: 32-bit ABI
    put16(f, 52);
    put16(f, 32);
    put16(f, 1);
    put16(f, 40);
    put16(f, 0);
    put16(f, 0);
    put32(f, 1);  // PT_LOAD
    put32(f, 0x1000);
    put32(f, KERNEL_LOAD_ADDR);
    put32(f, KERNEL_LOAD_ADDR);
    put32(f, uint32_t(bytes.size()));
    put32(f, uint32_t(bytes.size()));
    put32(f, 5);  // R X
    put32(f, 0x1000);
    f.resize(0x1000, 0);
    f.insert(f.end(), bytes.begin(), bytes.end());
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    if (!o.flush()) {
        *error = out + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace board
