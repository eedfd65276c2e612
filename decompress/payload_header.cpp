// The payload header: properties byte, dictionary size, 64-bit size, all
// little-endian and off word boundaries, so every field is built from single
// byte reads (the processor is big-endian).
#include "decompress/decompress.h"

#include "boot/memory_map.h"

extern "C" uint32_t payload_read_byte() {
    // payload_ptr + payload_left stays equal to the payload's end.
    workvars.payload_left = workvars.payload_left - 1;
    const uint8_t* p = workvars.payload_ptr;
    uint32_t byte = *p;
    workvars.payload_ptr = p + 1;
    return byte;
}

static_assert(5 + 4 + 4 == PAYLOAD_HEADER_SIZE, "properties and dictionary, size, high half of the size");

extern "C" header_verdict read_payload_header() {
    // The properties and the dictionary size come as one block; only the
    // properties byte is ever looked at.
    uint8_t props[5];
    for (uint32_t i = 0; i < 5; i++) props[i] = static_cast<uint8_t>(payload_read_byte());

    uint32_t size = payload_read_byte();
    size |= payload_read_byte() << 8;
    size |= payload_read_byte() << 16;
    size |= payload_read_byte() << 24;
    workvars.kernel_size = size;

    // The high half of the size: read past, never stored.
    for (uint32_t i = 0; i < 4; i++) payload_read_byte();

    uint8_t p = props[0];
    if (p >= 225) return header_properties_error;

    // Subtraction instead of division: the target has no divide routine to
    // call, and the hardware divider is slower than at most 13 subtractions.
    uint32_t pb = 0;
    while (p >= 45) {
        p = static_cast<uint8_t>(p - 45);
        pb++;
    }
    uint32_t lp = 0;
    while (p >= 9) {
        p = static_cast<uint8_t>(p - 9);
        lp++;
    }
    workvars.pb = pb;
    workvars.lp = lp;
    workvars.lc = p;
    return header_accepted;
}
