/*
 * Stands in for the board layer: register loads and stores are appended to one shared log, and the
 * halt becomes an exception. A status load takes the next scripted value, or reports idle once the
 * script is empty. The log, script and load counter are global, so a test calls reset before each
 * case.
 */
#include "uart_fake.h"

#include <deque>

#include "console_board.h"

namespace uart_fake {
namespace {

std::vector<access> log;
std::deque<uint32_t> script;
// No test needs anywhere near this many loads between two stores.
constexpr size_t max_loads_in_a_row = 1000000;
size_t loads_in_a_row = 0;

}  // namespace

void reset() {
    log.clear();
    script.clear();
    loads_in_a_row = 0;
}

void script_status(std::initializer_list<uint32_t> values) {
    script.insert(script.end(), values);
}

const std::vector<access>& accesses() { return log; }

std::string sent() {
    std::string bytes;
    for (const access& a : log)
        if (a.store) bytes.push_back(static_cast<char>(a.word & 0xFF));
    return bytes;
}

std::vector<uint32_t> stored_words() {
    std::vector<uint32_t> words;
    for (const access& a : log)
        if (a.store) words.push_back(a.word);
    return words;
}

}  // namespace uart_fake

uint32_t uart_load_lsr() {
    using namespace uart_fake;
    // A store or reset clears this count, so only unbroken polling reaches the limit.
    if (++loads_in_a_row > max_loads_in_a_row) throw runaway();
    uint32_t status = idle_status;
    if (!script.empty()) {
        status = script.front();
        script.pop_front();
    }
    log.push_back({false, status});
    return status;
}

void uart_store_thr(uint32_t word) {
    uart_fake::loads_in_a_row = 0;
    uart_fake::log.push_back({true, word});
}

void console_halt() { throw uart_fake::halted(); }
