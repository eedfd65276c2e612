# Target objects the board tests link at test time with their own payloads:
# the entry routine and the test-only stand-ins for the main sequence.
TEST_FIXTURE_OBJS := $(TB)/tests/fixtures/halt_boot_main.o $(TB)/tests/fixtures/board_check_boot_main.o
TEST_IMAGES += $(STARTUP_OBJ) $(BUILD)/loader.lds $(TEST_FIXTURE_OBJS)

# ------------------------------------------------------------- bench report
# make bench-report: this decoder against liblzma's on the host, a boot of the
# same corpus of real MIPS machine code on the simulated board counted by
# phase, and the loader's code and read-only data sizes; its last line gives
# the three headline figures. The corpus is capped so that the boot stays
# well under a minute on the simulated board.
BENCH_DIR          := $(BUILD)/bench
BENCH_CORPUS_BYTES ?= 16777216

.PHONY: bench-report

$(BENCH_DIR)/corpus.limit: FORCE
	@mkdir -p $(dir $@)
	@echo '$(BENCH_CORPUS_BYTES)' | cmp -s - $@ || echo '$(BENCH_CORPUS_BYTES)' > $@

$(BENCH_DIR)/corpus.bin: $(BENCH_DIR)/corpus.limit | host
	$(BUILD)/bench_corpus $@ $(BENCH_CORPUS_BYTES)

# Compressed as the image build compresses a kernel.
$(BENCH_DIR)/payload.lzma: $(BENCH_DIR)/corpus.bin | host
	$(BUILD)/mkpayload $< $@

# Linked and wrapped as the shipped image, beside its link ELF so that
# boardsim finds the symbols.
$(eval $(call loader_image,$(BENCH_DIR),bench,$(BENCH_DIR)/payload.lzma))

bench-report: host $(BENCH_DIR)/loader.elf
	@tools/bench-report.sh $(BUILD) $(BENCH_DIR) $(BENCH_CORPUS_BYTES) $(CROSS_COMPILE)

# ---------------------------------------------------------------- fuzzing
# libFuzzer targets for the header reader and the decoder, built with clang
# and the address and undefined-behaviour sanitizers apart from the host
# build. `make test` runs each for a few seconds (as ctest tests);
# `make fuzz` runs each for FUZZ_SECONDS with FUZZ_JOBS workers at once.
FUZZ_BUILD   := $(BUILD)/fuzz
FUZZ_CXX     := clang++
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
FUZZ_FLAGS   := -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra -I. -Itests/decompress/host
FUZZ_TARGETS := $(FUZZ_BUILD)/payload_fuzz

$(FUZZ_BUILD)/payload_fuzz: tests/fuzz/payload_fuzz.cpp decompress/payload_header.cpp \
    decompress/decode_payload.cpp tests/reference/reference_decoder.cpp $(wildcard decompress/*.h) \
    boot/memory_map.h tests/decompress/host/decompress_board.h tests/reference/reference_decoder.h | deps
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_FLAGS) $(filter %.cpp,$^) -o $@ $$(pkg-config --libs liblzma)

TEST_IMAGES += $(FUZZ_TARGETS)

.PHONY: fuzz
fuzz: $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	    tests/fuzz/run_fuzz.sh $$t $(FUZZ_SECONDS) tests/fuzz/corpus $(FUZZ_BUILD)/$$(basename $$t).work $(FUZZ_JOBS) || exit 1; \
	done
