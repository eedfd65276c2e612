# Veltrin kernel loader. `make help` lists the targets and the variables.

CROSS_COMPILE ?= mips-linux-gnu-
BUILD         ?= build
TB            := $(BUILD)/target
HOST_BUILD    := $(BUILD)/host
# make test, bench and fuzz build and run in a tree of their own, so that
# they never touch the user's boot file or the kernel it was built for.
TEST_BUILD    := $(BUILD)/test
# The jobs for the host programs and the tests when make was given no -j.
JOBS          ?= $(shell nproc 2>/dev/null || echo 4)
# Which packages tools/install-deps.sh makes sure of: build, test, bench, fuzz.
DEPS          ?= build
# ON in the test tree: the host build holds the tests and their libraries.
HOST_TESTS    ?=

CC_T      := $(CROSS_COMPILE)gcc
CXX_T     := $(CROSS_COMPILE)g++
LD_T      := $(CROSS_COMPILE)ld
OBJCOPY_T := $(CROSS_COMPILE)objcopy
OBJDUMP_T := $(CROSS_COMPILE)objdump

# Big-endian MIPS32r2 24Kc, absolute addressing, nothing in a small-data area.
TARGET_ARCH := -EB -march=24kc -mabi=32 -mno-abicalls -fno-pic -G0
# Freestanding: no exceptions, RTTI, unwind tables, guard variables, jump or
# switch tables, and no calls the compiler would invent (memcpy, memset...).
TARGET_CXXFLAGS := $(TARGET_ARCH) -std=gnu++17 -O2 -ffreestanding -fno-builtin \
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector \
    -fno-jump-tables -fno-tree-switch-conversion -fno-tree-loop-distribute-patterns \
    -ffunction-sections -mno-check-zero-division \
    -Wall -Wextra -Werror -I.
TARGET_ASFLAGS := $(TARGET_ARCH) -I.
# No library at all: a call to any routine the image does not define fails the link.
TARGET_LDFLAGS := -EB -nostdlib --orphan-handling=error --no-warn-rwx-segments
# Taken before the subsystems add flags of their own to some objects.
TOOLCHAIN_ID := $(CROSS_COMPILE) | $(TARGET_CXXFLAGS) | $(TARGET_ASFLAGS) | $(TARGET_LDFLAGS)

# V=1 shows the commands; otherwise one short line says what is being made.
ifeq ($(V),1)
say :=
Q :=
else
say = @printf '  %-9s %s\n' '$(1)' '$(2)';
Q := @
endif

.PHONY: all deps host image test run-tests bench fuzz clean help FORCE
.DEFAULT_GOAL := all
FORCE:

all: image host

deps:
	@tools/install-deps.sh $(DEPS)
	@command -v $(CC_T) >/dev/null 2>&1 || { echo "make: CROSS_COMPILE=$(CROSS_COMPILE): $(CC_T) not found" >&2; exit 1; }
	@case "$$($(CC_T) -dumpmachine)" in mips*) ;; *) echo "make: CROSS_COMPILE=$(CROSS_COMPILE): $(CC_T) builds for $$($(CC_T) -dumpmachine), not MIPS" >&2; exit 1;; esac

# Rewritten when the toolchain or the target flags change, so that every
# target object, linker script and link made with them is made again.
TOOLCHAIN := $(TB)/toolchain
$(TOOLCHAIN): FORCE | deps
	@mkdir -p $(dir $@)
	@echo '$(TOOLCHAIN_ID)' | cmp -s - $@ || echo '$(TOOLCHAIN_ID)' > $@

$(TB)/%.o: %.cpp $(TOOLCHAIN) | deps
	@mkdir -p $(dir $@)
	$(call say,CXX,$@)$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

$(TB)/%.o: %.S $(TOOLCHAIN) | deps
	@mkdir -p $(dir $@)
	$(call say,AS,$@)$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

# Linker scripts take their addresses from boot/memory_map.h.
PREPROCESS_LDS = $(call say,LDS,$@)$(CC_T) -E -P -undef -DLINKER_SCRIPT -I. -x c $< -o $@

$(BUILD)/loader.lds: boot/loader.lds.S boot/memory_map.h $(TOOLCHAIN) | deps
	@mkdir -p $(dir $@)
	$(PREPROCESS_LDS)

$(BUILD)/lds/%.lds: %.lds.S boot/memory_map.h $(TOOLCHAIN) | deps
	@mkdir -p $(dir $@)
	$(PREPROCESS_LDS)

# A payload file turned into an object for the link.
$(TB)/payload/%.o: boot/payload.S $(TOOLCHAIN) | deps
	@mkdir -p $(dir $@)
	$(call say,AS,$@)$(CC_T) $(TARGET_ASFLAGS) -DPAYLOAD_FILE='"$(PAYLOAD_FILE)"' -c $< -o $@

# Link a loader image: $(call link_loader,OUT,OBJECTS)
define link_loader
	$(call say,LD,$(1))$(LD_T) $(TARGET_LDFLAGS) -T $(BUILD)/loader.lds -Map $(basename $(1)).map -o $(1) $(2)
endef

STARTUP_OBJ := $(TB)/boot/startup.o
LOADER_OBJS :=

# Each subsystem adds its own target objects, in this order: the console and
# the decompression first, then the boot sequence, which links what they
# add, and last the tests, which use all of it and hold every test image.
include console/module.mk
include decompress/module.mk
include boot/module.mk
include tests/module.mk

# ------------------------------------------------------------ host programs
# The jobs of the host build: make's own when it has a job server (the
# recipe is marked + so that cmake's make joins it), one per core when make
# was given no -j.
HOST_JOBS = $$(case "$$MAKEFLAGS" in *jobserver*) ;; *) echo -j$(JOBS);; esac)
# What the product needs: the image build's tools and the simulated board.
HOST_TARGETS ?= boardsim mkpayload prob_table_count

host: deps
	@cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TARGET_MESSAGES=OFF \
	    $(if $(HOST_TESTS),-DLOADER_TESTS=$(HOST_TESTS)) \
	    -DLOADER_BUILD_DIR=$(abspath $(BUILD)) -DCROSS_COMPILE=$(CROSS_COMPILE) >/dev/null
	+@cmake --build $(HOST_BUILD) $(HOST_JOBS) $(if $(HOST_TARGETS),--target $(HOST_TARGETS)) -- --no-print-directory

# ------------------------------------------------------------------- tests
# $(call in_test_tree,DEPS,GOALS): the test tree, for the default kernel
# whatever KERNEL says, with the host build of everything.
in_test_tree = +@$(MAKE) --no-print-directory BUILD=$(TEST_BUILD) KERNEL= DEPS=$(1) HOST_TESTS=ON \
    HOST_TARGETS= $(2)

test:
	$(call in_test_tree,test,run-tests)

# The ctest jobs: make's -jN, or one per core.
TEST_JOBS = $$(n=$$(printf '%s\n' $$MAKEFLAGS | sed -n 's/^-j\([0-9][0-9]*\)$$/\1/p'); echo $${n:-$(JOBS)})

# Only in the test tree (make test calls it there).
run-tests: image host $(TEST_IMAGES)
	@cd $(HOST_BUILD) && ctest --output-on-failure -j$(TEST_JOBS)

clean:
	rm -rf $(BUILD)

help:
	@echo 'Targets:'
	@echo '  make              the boot file $(BUILD)/loader.elf, the raw image $(BUILD)/loader.bin,'
	@echo '                    the link ELF $(BUILD)/loader.link.elf with its map, the host programs'
	@echo '                    mkpayload, prob_table_count and boardsim'
	@echo '  make test         build and run every test, in $(TEST_BUILD) (the boot file is left alone)'
	@echo '  make bench        the decoder against liblzma, a counted boot of several MiB, the sizes'
	@echo '  make fuzz         the header reader and the decoder under libFuzzer (FUZZ_SECONDS=60)'
	@echo '  make clean        remove $(BUILD)'
	@echo '  make help         this list'
	@echo 'Variables:'
	@echo '  KERNEL=FILE       the raw kernel image to boot (default: a small kernel that reports its registers)'
	@echo '  CROSS_COMPILE=P   the target toolchain prefix (default mips-linux-gnu-)'
	@echo '  BUILD=DIR         where everything is built (default build)'
	@echo '  V=1               show the commands'

-include $(shell find $(TB) -name '*.d' 2>/dev/null)
