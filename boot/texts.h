// Every text the loader prints, each stored once in the read-only block.
#ifndef BOOT_TEXTS_H
#define BOOT_TEXTS_H

// The print engine's fatal message; its length is the array's, less the
// terminator, so that the engine sends it whole without a line end.
#define TEXT_LP_PRINT_FATAL "fatal error in lp_Print!"

extern "C" {
extern const char text_empty[];            // the print engine's end-of-output marker
extern const char text_lp_print_fatal[sizeof TEXT_LP_PRINT_FATAL];
extern const char text_banner[];
extern const char text_maker_notice[];
extern const char text_bad_properties[];
extern const char text_system_halted[];
extern const char text_decompressing[];
extern const char text_done[];
extern const char text_failed[];
extern const char text_data_error[];
extern const char text_starting_kernel[];
}

#endif
