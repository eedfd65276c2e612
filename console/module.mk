# Console output: UART layer, number formatter, print engine.

CONSOLE_OBJS := $(TB)/console/format_number.o $(TB)/console/uart.o $(TB)/console/print.o
LOADER_OBJS += $(CONSOLE_OBJS)

# The board layer of the target build; the host tests put their recording
# fake in its place.
$(TB)/console/%.o: TARGET_CXXFLAGS += -Iconsole/target
# Output is paced by the UART, not by these instructions: optimise for size.
$(TB)/console/%.o: TARGET_CXXFLAGS += -Os

# Board-test image: the real entry routine and console code with a stand-in
# main sequence that runs one console scenario and halts.
CONSOLE_TEST_ELF := $(BUILD)/console_test.link.elf
CONSOLE_TEST_OBJS := $(STARTUP_OBJ) $(CONSOLE_OBJS) $(TB)/boot/texts.o \
    $(TB)/tests/fixtures/console_boot_main.o $(TB)/payload/console_test.o

# Any bytes will do as the payload: the stand-in never reads it.
$(TB)/payload/console_test.o: PAYLOAD_FILE = tests/fixtures/console_payload.bin
$(TB)/payload/console_test.o: tests/fixtures/console_payload.bin

$(CONSOLE_TEST_ELF): $(CONSOLE_TEST_OBJS) $(BUILD)/loader.lds
	$(call link_loader,$@,$(CONSOLE_TEST_OBJS))

TEST_IMAGES += $(CONSOLE_TEST_ELF)
