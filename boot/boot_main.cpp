// boot_main: the main sequence, from the end of startup to the hand-off.
#include "boot/kernel_write_back.h"
#include "boot/memory_map.h"
#include "boot/texts.h"
#include "console/console.h"
#include "decompress/decompress.h"

namespace {

[[noreturn]] inline void halt() {
    for (;;) asm volatile("");
}

// A jump, not a call: the kernel gets the boot loader's four words back and
// no return address.
[[noreturn]] inline void enter_kernel(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2,
                                      uint32_t a3) {
    register uint32_t r_a0 asm("$4") = a0;
    register uint32_t r_a1 asm("$5") = a1;
    register uint32_t r_a2 asm("$6") = a2;
    register uint32_t r_a3 asm("$7") = a3;
    asm volatile(".set push\n\t.set noreorder\n\tjr %4\n\tnop\n\t.set pop"
                 :
                 : "r"(r_a0), "r"(r_a1), "r"(r_a2), "r"(r_a3), "r"(entry)
                 : "memory");
    __builtin_unreachable();
}

}  // namespace

extern "C" [[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    // The three stores and the two reads below are each made exactly once
    // and in this order.
    volatile working_variables& vars = workvars;

    console_printf(text_banner);
    console_printf(text_maker_notice);

    vars.kernel_load_addr = reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR);
    vars.payload_ptr = PAYLOAD_START;
    vars.payload_left = reinterpret_cast<uint32_t>(PAYLOAD_LENGTH);

    if (read_payload_header() != header_accepted) {
        console_printf(text_bad_properties);
        console_printf(text_system_halted);
        halt();
    }

    console_printf(text_decompressing);
    // A size of 0 or one that reaches the running loader can only come from
    // a damaged header: decoding it would overwrite this code, or enter the
    // loaded copy of the loader as if it were a kernel.
    const uint32_t declared = vars.kernel_size;
    if (declared - 1 >= KERNEL_SIZE_MAX || decode_payload() != decode_success) {
        console_printf(text_failed);
        console_printf(text_data_error);
        console_printf(text_system_halted);
        halt();
    }
    console_printf(text_done);

    const uint32_t kernel = reinterpret_cast<uint32_t>(vars.kernel_load_addr);
    const uint32_t size = vars.kernel_size;
    kernel_write_back(kernel, size);
    console_printf(text_starting_kernel, kernel);
    enter_kernel(kernel, a0, a1, a2, a3);
}
