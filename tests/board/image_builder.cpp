/*
 * Builds loader images and boot files by running the commands listed in image-build.txt as child
 * processes. The list is read once and looked up by item name; each builder takes its own copy of
 * a command, appends its arguments and hands it to run. Input files are written before the command
 * that reads them, and the first step that fails ends the build with a message in *error, which
 * must not be null when that happens. Intermediate files and logs are named after the output, so
 * builds with different outputs do not overwrite each other's.
 */
#include "tests/board/image_builder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace board {

namespace {

// Runs a command without a shell; its output goes to log.
bool run(const std::vector<std::string>& argv, const std::string& log, std::string* error) {
    // argv must hold at least the program's name; the builders check for an empty command before
    // they append to it.
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        std::FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f) dup2(fileno(stdout), 2);
        // execvp wants a null-terminated array of char*. The pointers reach into argv's strings,
        // which stay alive until the exec replaces the process.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too, and the log's text becomes part of the
    // message.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *error = argv[0] + " failed: " + text;
    return false;
}

// LOADER_BUILD_DIR/image-build.txt: each line an item's name and its words.
using Words = std::vector<std::string>;

const std::map<std::string, Words>& image_build() {
    static const std::map<std::string, Words> items = [] {
        std::map<std::string, Words> m;
        std::ifstream in(LOADER_BUILD_DIR "/image-build.txt");
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            // Words are split at white space without any quoting, so one argument cannot contain a
            // space. Lines repeating a name add to the same item, and a name without words gets no
            // entry.
            for (std::string w; words >> w;) m[name].push_back(w);
        }
        return m;
    }();
    return items;
}

// An item of the image build; empty (and the step that needs it fails) when
// the Makefile did not write it.
Words item(const std::string& name) {
    const auto it = image_build().find(name);
    return it == image_build().end() ? Words{} : it->second;
}

std::string first(const std::string& name) {
    const Words w = item(name);
    return w.empty() ? std::string() : w.front();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Buffered data may fail only when flushed, so the flush comes before the verdict; a failed
    // open shows up here as well.
    if (!f.flush()) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

// The result is false in every case, so that callers can return it directly.
bool incomplete(std::string* error) {
    *error = LOADER_BUILD_DIR "/image-build.txt is missing or incomplete (the Makefile writes it for the tests)";
    return false;
}

}  // namespace

std::string target_object(const std::string& source_path) {
    const std::string stem = source_path.substr(0, source_path.rfind('.'));
    return first("targets") + "/" + stem + ".o";
}

std::string work_path(const std::string& name) { return std::string(BOARD_WORK_DIR) + "/" + name; }

std::vector<std::string> loader_objects() { return item("loader_objects"); }

bool link_loader_image(const std::string& out, const std::vector<std::string>& objects,
                       const std::vector<uint8_t>& payload, std::string* error) {
    const std::string payload_bin = out + ".payload.bin", payload_obj = out + ".payload.o", log = out + ".log";
    if (!write_file(payload_bin, payload, error)) return false;
    Words as = item("assemble"), ld = item("link");
    const std::string startup = first("startup"), source = first("source");
    if (as.empty() || ld.empty() || startup.empty() || source.empty()) return incomplete(error);
    // No shell strips the quotes, so they reach the assembler and PAYLOAD_FILE expands to a quoted
    // string.
    as.insert(as.end(), {"-DPAYLOAD_FILE=\"" + payload_bin + "\"", "-c", source + "/boot/payload.S", "-o", payload_obj});
    if (!run(as, log, error)) return false;
    // The link order is startup, the given objects, then the payload.
    ld.insert(ld.end(), {"-Map", out + ".map", "-o", out, startup});
    ld.insert(ld.end(), objects.begin(), objects.end());
    ld.push_back(payload_obj);
    return run(ld, log, error);
}

bool write_boot_file(const std::string& out, const std::vector<uint8_t>& bytes, std::string* error) {
    // The writer wants the raw image called loader.bin: one directory per boot file.
    const std::string dir = out + ".d";
    Words writer = item("bootfile");
    if (writer.empty()) return incomplete(error);
    // A directory left by an earlier run is reused, and its loader.bin is overwritten.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = dir + ": cannot be made";
        return false;
    }
    if (!write_file(dir + "/loader.bin", bytes, error)) return false;
    writer.insert(writer.end(), {dir + "/loader.bin", out});
    return run(writer, out + ".log", error);
}

}  // namespace board
