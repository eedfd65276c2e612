# Veltrin kernel loader.
#   make                 build the boot file build/loader.elf (and the host tools)
#   make test            build everything and run every test
#   make KERNEL=k.bin    build the boot file for your own raw kernel image
#   CROSS_COMPILE=...    toolchain prefix for the target (default mips-linux-gnu-)

CROSS_COMPILE ?= mips-linux-gnu-
BUILD         := build
TB            := $(BUILD)/target
HOST_BUILD    := $(BUILD)/host
JOBS          ?= $(shell nproc 2>/dev/null || echo 4)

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
    -ffunction-sections -fno-toplevel-reorder -mno-check-zero-division \
    -Wall -Wextra -Werror -I.
TARGET_ASFLAGS := $(TARGET_ARCH) -I.
# No library at all: a call to any routine the image does not define fails the link.
TARGET_LDFLAGS := -EB -nostdlib --orphan-handling=error --no-warn-rwx-segments

.PHONY: all deps host target image test clean
.DEFAULT_GOAL := all

all: image

deps:
	@tools/install-deps.sh
	@command -v $(CC_T) >/dev/null 2>&1 || { echo "make: CROSS_COMPILE=$(CROSS_COMPILE): $(CC_T) not found" >&2; exit 1; }
	@case "$$($(CC_T) -dumpmachine)" in mips*) ;; *) echo "make: CROSS_COMPILE=$(CROSS_COMPILE): $(CC_T) builds for $$($(CC_T) -dumpmachine), not MIPS" >&2; exit 1;; esac

$(TB)/%.o: %.cpp | deps
	@mkdir -p $(dir $@)
	$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

$(TB)/%.o: %.S | deps
	@mkdir -p $(dir $@)
	$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

# Linker scripts take their addresses from boot/memory_map.h.
PREPROCESS_LDS = $(CC_T) -E -P -undef -DLINKER_SCRIPT -I. -x c $< -o $@

$(BUILD)/loader.lds: boot/loader.lds.S boot/memory_map.h | deps
	@mkdir -p $(dir $@)
	$(PREPROCESS_LDS)

$(BUILD)/lds/%.lds: %.lds.S boot/memory_map.h | deps
	@mkdir -p $(dir $@)
	$(PREPROCESS_LDS)

# A payload file turned into an object for the link: $(call payload_obj,FILE)
$(TB)/payload/%.o: boot/payload.S | deps
	@mkdir -p $(dir $@)
	$(CC_T) $(TARGET_ASFLAGS) -DPAYLOAD_FILE='"$(PAYLOAD_FILE)"' -c $< -o $@

# Link a loader image: $(call link_loader,OUT,OBJECTS)
define link_loader
	$(LD_T) $(TARGET_LDFLAGS) -T $(BUILD)/loader.lds -Map $(basename $(1)).map -o $(1) $(2)
endef

STARTUP_OBJ := $(TB)/boot/startup.o
LOADER_OBJS :=

# Each subsystem adds its own target objects, images and host pieces. The
# boot sequence links what the others add, and the tests use all of it.
include $(filter-out boot/module.mk tests/module.mk,$(wildcard */module.mk))
include boot/module.mk
-include tests/module.mk

host: deps
	@cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DLOADER_BUILD_DIR=$(abspath $(BUILD)) -DCROSS_COMPILE=$(CROSS_COMPILE) >/dev/null
	@cmake --build $(HOST_BUILD) -j$(JOBS)

test: all host $(TEST_IMAGES)
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)

-include $(shell find $(TB) -name '*.d' 2>/dev/null)
