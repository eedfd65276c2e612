# Console output: UART layer, number formatter, print engine.

CONSOLE_OBJS := $(TB)/console/format_number.o $(TB)/console/uart.o $(TB)/console/print.o
LOADER_OBJS += $(CONSOLE_OBJS)

# The board layer of the target build; the host tests put their recording
# fake in its place.
$(TB)/console/%.o: TARGET_CXXFLAGS += -Iconsole/target
# Output is paced by the UART, not by these instructions: optimise for size.
$(TB)/console/%.o: TARGET_CXXFLAGS += -Os
