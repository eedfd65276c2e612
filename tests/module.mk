# Target objects the board tests link at test time with their own payloads:
# the entry routine and the test-only stand-ins for the main sequence.
TEST_FIXTURE_OBJS := $(TB)/tests/fixtures/halt_boot_main.o $(TB)/tests/fixtures/board_check_boot_main.o
TEST_IMAGES += $(STARTUP_OBJ) $(BUILD)/loader.lds $(TEST_FIXTURE_OBJS)
