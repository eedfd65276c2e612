// The read-only data block, in the order it must have in the image: the empty
// string first, then the texts by the order in which the loader can print
// them. Each starts on a 4-byte boundary; the assembler zero-fills the gaps.
// This file alone is built with -fno-toplevel-reorder (boot/module.mk) so
// that the order holds.
#include "boot/texts.h"

#define LOADER_TEXT __attribute__((section(".rodata.texts"), aligned(4)))

extern "C" {
LOADER_TEXT const char text_empty[] = "";
LOADER_TEXT const char text_lp_print_fatal[] = TEXT_LP_PRINT_FATAL;
LOADER_TEXT const char text_banner[] = "\n\nVeltrin kernel loader for AR7XXX/AR9XXX\n";
LOADER_TEXT const char text_maker_notice[] = "Made by the Veltrin firmware team, for AR7xxx/AR9xxx boards\n";
LOADER_TEXT const char text_bad_properties[] = "Incorrect LZMA stream properties!\n";
LOADER_TEXT const char text_system_halted[] = "\nSystem halted!\n";
LOADER_TEXT const char text_decompressing[] = "Decompressing kernel... ";
LOADER_TEXT const char text_done[] = "done!\n";
LOADER_TEXT const char text_failed[] = "failed, ";
LOADER_TEXT const char text_data_error[] = "data error!\n";
LOADER_TEXT const char text_starting_kernel[] = "Starting kernel at %08x...\n\n";
}
