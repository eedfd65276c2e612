# Target objects the board tests link at test time with their own payloads:
# the entry routine and the test-only stand-ins for the main sequence.
TEST_FIXTURE_OBJS := $(TB)/tests/fixtures/halt_boot_main.o $(TB)/tests/fixtures/board_check_boot_main.o
TEST_IMAGES += $(STARTUP_OBJ) $(BUILD)/loader.lds $(TEST_FIXTURE_OBJS)

# ------------------------------------------------------------- bench report
# make bench-report: this decoder against liblzma's on the host, boots on the
# simulated board counted by phase and timed by the 24Kc estimate, and the
# loader's code and read-only data sizes; its last line gives the headline
# figures. Two corpora: kernel-like (the code, read-only data and data of the
# cross toolchain's MIPS shared objects, close to a kernel image in what it
# takes to decode), which the headline uses, and libraries (the MIPS
# libraries whole, mostly symbol tables and padding). Each is capped at
# BENCH_CORPUS_BYTES.
BENCH_DIR          := $(BUILD)/bench
BENCH_CORPUS_BYTES ?= 16777216
BENCH_CORPORA      := kernel-like libraries

.PHONY: bench-report

$(BENCH_DIR)/corpus.limit: FORCE
	@mkdir -p $(dir $@)
	@echo '$(BENCH_CORPUS_BYTES)' | cmp -s - $@ || echo '$(BENCH_CORPUS_BYTES)' > $@

$(BENCH_DIR)/%/corpus.bin: $(BENCH_DIR)/corpus.limit | host
	@mkdir -p $(dir $@)
	$(BUILD)/bench_corpus $* $@ $(BENCH_CORPUS_BYTES)

.PRECIOUS: $(BENCH_DIR)/%/corpus.bin

# Compressed as the image build compresses a kernel.
$(BENCH_DIR)/%/payload.lzma: $(BENCH_DIR)/%/corpus.bin | host
	$(BUILD)/mkpayload $< $@

# Linked and wrapped as the shipped image, beside its link ELF so that
# boardsim finds the symbols.
$(foreach c,$(BENCH_CORPORA),$(eval $(call loader_image,$(BENCH_DIR)/$(c),bench-$(c),$(BENCH_DIR)/$(c)/payload.lzma)))

bench-report: host $(foreach c,$(BENCH_CORPORA),$(BENCH_DIR)/$(c)/loader.elf) $(TB)/decompress/decode_payload.debug.o
	@tools/bench-report.sh $(BUILD) $(BENCH_DIR) $(BENCH_CORPUS_BYTES) $(CROSS_COMPILE) $(BENCH_CORPORA)

# ---------------------------------------------------------------- fuzzing
# libFuzzer targets for the header reader and the decoder, built with clang
# and the address and undefined-behaviour sanitizers apart from the host
# build. `make test` runs each for a few seconds (as ctest tests);
# `make fuzz` runs each for FUZZ_SECONDS.
FUZZ_BUILD   := $(BUILD)/fuzz
FUZZ_CXX     := clang++
FUZZ_SECONDS ?= 60
FUZZ_FLAGS   := -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra -I. -Itests/decompress/host
FUZZ_TARGETS := $(FUZZ_BUILD)/payload_fuzz

$(FUZZ_BUILD)/payload_fuzz: tests/fuzz/payload_fuzz.cpp decompress/payload_header.cpp \
    decompress/decode_payload.cpp $(wildcard decompress/*.h) boot/memory_map.h \
    tests/decompress/host/decompress_board.h | deps
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_FLAGS) $(filter %.cpp,$^) -o $@ $$(pkg-config --libs liblzma)

TEST_IMAGES += $(FUZZ_TARGETS)

.PHONY: fuzz
fuzz: $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	    tests/fuzz/run_fuzz.sh $$t $(FUZZ_SECONDS) tests/fuzz/corpus $(FUZZ_BUILD)/$$(basename $$t).work || exit 1; \
	done
