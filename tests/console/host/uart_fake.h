// A recording UART for host tests of the console: every load of the line
// status register and every store to the holding register, in order.
#ifndef TESTS_CONSOLE_HOST_UART_FAKE_H
#define TESTS_CONSOLE_HOST_UART_FAKE_H

#include <stdint.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace uart_fake {

struct access {
    bool store;      // false: a load of the status register
    uint32_t word;   // the word stored, or the status value the load returned
};

// Thrown by the halt, so that a test gets control back from the endless loop.
struct halted {};

// Thrown when the console keeps polling a status that never turns ready.
struct runaway : std::runtime_error {
    runaway() : std::runtime_error("the console polled the UART without end") {}
};

// Status reported when no scripted value is left: holding register and
// transmitter empty, as an idle 16550 reports.
constexpr uint32_t idle_status = 0x60;

// Forgets all accesses and scripted values.
void reset();
// The next loads return these values in turn, then idle_status again.
void script_status(std::initializer_list<uint32_t> values);

const std::vector<access>& accesses();
// The low byte of every stored word, in order.
std::string sent();
// Every stored word, in order.
std::vector<uint32_t> stored_words();

}  // namespace uart_fake

#endif
