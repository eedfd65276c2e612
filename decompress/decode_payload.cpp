// decode_payload: the decoder core run on the loader's own memory.
#include "decompress/decompress.h"

#include "boot/memory_map.h"
#include "decompress/lzma_decoder.h"
// Where the kernel image and prob_table live: fixed addresses on the board,
// test buffers on the host.
#include "decompress_board.h"

extern "C" decode_result decode_payload() {
    const uint32_t lc = workvars.lc;
    const uint32_t lp = workvars.lp;
    const uint32_t pb = workvars.pb;
    uint32_t* const probs = prob_table_base();
    // Only a record for whoever inspects the working variables: the decoder
    // itself addresses the table as a constant.
    workvars.prob_table_addr = probs;
    return lzma::lzma_decode(workvars.payload_ptr, workvars.payload_left, kernel_image_base(),
                             workvars.kernel_size, probs, lc, lp, pb);
}
