// Payload decompression: the payload header reader and the LZMA decoder.
//
// The main sequence calls read_payload_header() once, then decode_payload()
// once; neither prints anything, each hands back a verdict. Every routine is
// extern "C", so each lands in its own .text.<name> section, which the link
// layout orders.
#ifndef DECOMPRESS_DECOMPRESS_H
#define DECOMPRESS_DECOMPRESS_H

#include <stdint.h>

// Verdict of read_payload_header on the properties byte.
enum header_verdict : uint32_t {
    header_accepted = 0,
    header_properties_error = 1,  // properties byte 225 or more
};

// Outcome of decode_payload: there is no third value.
enum decode_result : uint32_t {
    decode_success = 0,
    decode_data_error = 1,
};

extern "C" {

// Returns the byte at workvars.payload_ptr (0 to 255) and advances the
// payload bounds by one. Tests no bound.
uint32_t payload_read_byte();

// Consumes the PAYLOAD_HEADER_SIZE header bytes from workvars.payload_ptr, stores kernel_size
// and, when the properties byte is accepted, pb, lp and lc.
header_verdict read_payload_header();

// Decodes the stream that workvars.payload_ptr/payload_left delimit into the
// kernel image at KERNEL_LOAD_ADDR, at most workvars.kernel_size bytes, with
// prob_table at STACK_TOP.
decode_result decode_payload();
}

#endif
