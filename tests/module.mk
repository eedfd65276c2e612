# The test images: target objects and images that only the tests use, made
# from the subsystems' objects (included after every subsystem's module file).

# How this Makefile builds a loader image, for the tests that link images and
# write boot files of their own (tests/board/image_builder.cpp), so that they
# are made as the product is: one line per item, its name first, then a
# command's words or a list. Paths are absolute (the build directory may lie
# anywhere); rewritten only when it changes.
IMAGE_BUILD := $(BUILD)/image-build.txt
IMAGE_BUILD_LINES = \
    'source $(CURDIR)' \
    'targets $(abspath $(TB))' \
    'assemble $(CC_T) $(patsubst -I%,-I$(CURDIR)/%,$(TARGET_ASFLAGS))' \
    'link $(LD_T) $(TARGET_LDFLAGS) -T $(abspath $(BUILD)/loader.lds)' \
    'startup $(abspath $(STARTUP_OBJ))' \
    'loader_objects $(abspath $(LOADER_OBJS))' \
    'bootfile $(CURDIR)/$(MAKE_BOOTFILE) $(CROSS_COMPILE) $(abspath $(BOOTFILE_LDS))'
$(IMAGE_BUILD): FORCE
	@mkdir -p $(dir $@)
	@printf '%s\n' $(IMAGE_BUILD_LINES) | cmp -s - $@ || printf '%s\n' $(IMAGE_BUILD_LINES) > $@

TEST_IMAGES += $(IMAGE_BUILD) $(BOOTFILE_LDS) $(TB)/tests/fixtures/writeback_boot_main.o

# Decoder board test: the decoder objects and a stand-in main sequence that
# reads the header, decodes and halts; the test links them with payloads of
# its own.
TEST_IMAGES += $(DECOMPRESS_OBJS) $(TB)/tests/fixtures/decode_boot_main.o

# Console board-test image: the real entry routine and console code with a
# stand-in main sequence that runs one console scenario and halts.
CONSOLE_TEST_ELF := $(BUILD)/console_test.link.elf
CONSOLE_TEST_OBJS := $(STARTUP_OBJ) $(CONSOLE_OBJS) $(TB)/boot/texts.o \
    $(TB)/tests/fixtures/console_boot_main.o $(TB)/payload/console_test.o

# Any bytes will do as the payload: the stand-in never reads it.
$(TB)/payload/console_test.o: PAYLOAD_FILE = tests/fixtures/console_payload.bin
$(TB)/payload/console_test.o: tests/fixtures/console_payload.bin

$(CONSOLE_TEST_ELF): $(CONSOLE_TEST_OBJS) $(BUILD)/loader.lds
	$(call link_loader,$@,$(CONSOLE_TEST_OBJS))

TEST_IMAGES += $(CONSOLE_TEST_ELF)

# Target objects the board tests link at test time with their own payloads:
# the entry routine and the test-only stand-ins for the main sequence.
TEST_FIXTURE_OBJS := $(TB)/tests/fixtures/halt_boot_main.o $(TB)/tests/fixtures/board_check_boot_main.o
TEST_IMAGES += $(STARTUP_OBJ) $(BUILD)/loader.lds $(TEST_FIXTURE_OBJS)

# Boot files around raw images of 4n, 4n+1, 4n+2 and 4n+3 bytes, made by the
# shipped image's own recipe: the default payload with the 0 to 3 bytes
# appended that give the image each remainder. The loader never reads bytes
# past the stream.
BOOTFILE_SIZES := $(BUILD)/bootfile-sizes
$(BOOTFILE_SIZES)/4n+%/payload.lzma: $(BUILD)/payload.lzma
	@mkdir -p $(dir $@)
	$(Q){ cat $<; head -c $$(( ($* - $$(stat -c %s $<)) & 3 )) /dev/zero; } > $@
$(foreach k,0 1 2 3,$(eval $(call loader_image,$(BOOTFILE_SIZES)/4n+$(k),size$(k),$(BOOTFILE_SIZES)/4n+$(k)/payload.lzma,$(KERNEL_IMAGE))))
TEST_IMAGES += $(foreach k,0 1 2 3,$(BOOTFILE_SIZES)/4n+$(k)/loader.elf)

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

.PHONY: bench-report fuzz-run

bench:
	$(call in_test_tree,bench,bench-report)

$(BENCH_DIR)/corpus.limit: FORCE
	@mkdir -p $(dir $@)
	@echo '$(BENCH_CORPUS_BYTES)' | cmp -s - $@ || echo '$(BENCH_CORPUS_BYTES)' > $@

# Each corpus with its payload, compressed as the image build compresses a
# kernel.
$(BENCH_DIR)/%/payload.lzma: $(BENCH_DIR)/corpus.limit | host
	@mkdir -p $(dir $@)
	$(call say,CORPUS,$@)$(BUILD)/bench_corpus $* $(dir $@)corpus.bin $(BENCH_CORPUS_BYTES) $@

.PRECIOUS: $(BENCH_DIR)/%/payload.lzma

# Linked and wrapped as the shipped image, beside its link ELF so that
# boardsim finds the symbols.
$(foreach c,$(BENCH_CORPORA),$(eval $(call loader_image,$(BENCH_DIR)/$(c),bench-$(c),$(BENCH_DIR)/$(c)/payload.lzma,$(BENCH_DIR)/$(c)/corpus.bin)))

bench-report: host $(foreach c,$(BENCH_CORPORA),$(BENCH_DIR)/$(c)/loader.elf) $(TB)/decompress/decode_payload.debug.o
	@tools/bench-report.sh $(BUILD) $(BENCH_DIR) $(BENCH_CORPUS_BYTES) $(CROSS_COMPILE) $(BENCH_CORPORA)

# ---------------------------------------------------------------- fuzzing
# libFuzzer targets for the header reader and the decoder, built with clang
# and the address and undefined-behaviour sanitizers apart from the host
# build, in the test tree. `make test` runs each for a few seconds (as ctest
# tests); `make fuzz` runs each for FUZZ_SECONDS with FUZZ_JOBS workers at once.
FUZZ_BUILD   := $(BUILD)/fuzz
FUZZ_CXX     := clang++
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
FUZZ_FLAGS   := -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra -Werror -I. -Itests/decompress/host
FUZZ_TARGETS := $(FUZZ_BUILD)/payload_fuzz

$(FUZZ_BUILD)/payload_fuzz: tests/fuzz/payload_fuzz.cpp decompress/payload_header.cpp \
    decompress/decode_payload.cpp tests/reference/reference_decoder.cpp $(wildcard decompress/*.h) \
    boot/memory_map.h tests/decompress/host/decompress_board.h tests/reference/reference_decoder.h | deps
	@mkdir -p $(dir $@)
	$(call say,CLANG,$@)$(FUZZ_CXX) $(FUZZ_FLAGS) $(filter %.cpp,$^) -o $@ $$(pkg-config --libs liblzma)

TEST_IMAGES += $(FUZZ_TARGETS)

fuzz:
	$(call in_test_tree,fuzz,fuzz-run)

fuzz-run: $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	    tests/fuzz/run_fuzz.sh $$t $(FUZZ_SECONDS) tests/fuzz/corpus $(FUZZ_BUILD)/$$(basename $$t).work $(FUZZ_JOBS) || exit 1; \
	done
