# Boot sequence and the image build: kernel image -> payload -> loader image
# (build/loader.link.elf, build/loader.bin) -> boot file (build/loader.elf).

LOADER_OBJS += $(TB)/boot/boot_main.o $(TB)/boot/kernel_write_back.o $(TB)/boot/texts.o
# Run once per boot: size matters more than speed.
$(TB)/boot/%.o: TARGET_CXXFLAGS += -Os

# KERNEL=path builds around the user's raw kernel image; the default kernel
# otherwise. The chosen path is remembered so that switching rebuilds.
DEFAULT_KERNEL := $(BUILD)/default_kernel.bin
KERNEL_IMAGE   := $(if $(KERNEL),$(KERNEL),$(DEFAULT_KERNEL))
# Said plainly here rather than as make's "no rule to make target".
ifneq ($(KERNEL),)
ifeq ($(wildcard $(KERNEL)),)
$(error KERNEL=$(KERNEL): no such file)
endif
endif

.PHONY: FORCE image
FORCE:

$(BUILD)/kernel.source: FORCE
	@mkdir -p $(dir $@)
	@echo '$(abspath $(KERNEL_IMAGE))' | cmp -s - $@ || echo '$(abspath $(KERNEL_IMAGE))' > $@

$(BUILD)/default_kernel.elf: $(TB)/tools/default_kernel/default_kernel.o $(BUILD)/lds/tools/default_kernel/default_kernel.lds
	$(LD_T) -EB -nostdlib --no-warn-rwx-segments -T $(BUILD)/lds/tools/default_kernel/default_kernel.lds -o $@ $<

$(DEFAULT_KERNEL): $(BUILD)/default_kernel.elf
	$(OBJCOPY_T) -O binary -j .text $< $@

$(BUILD)/payload.lzma: $(KERNEL_IMAGE) $(BUILD)/kernel.source | host
	$(BUILD)/mkpayload $(KERNEL_IMAGE) $@

# The three products of one loader image around a payload file:
# $(call loader_image,DIR,NAME,PAYLOAD,KERNEL) makes DIR/loader.link.elf
# (with symbols and a map), DIR/loader.bin (the raw image) and
# DIR/loader.elf (the boot file), the payload's object being
# $(TB)/payload/NAME.o. A link that the layout refuses leaves the previous
# raw image and boot file as they were, and its message names KERNEL.
define loader_image
$(TB)/payload/$(2).o: PAYLOAD_FILE = $(3)
$(TB)/payload/$(2).o: $(3)

$(1)/loader.link.elf: $$(STARTUP_OBJ) $$(LOADER_OBJS) $(TB)/payload/$(2).o $(BUILD)/loader.lds
	$$(call link_loader,$$@,$$(STARTUP_OBJ) $$(LOADER_OBJS) $(TB)/payload/$(2).o) 2>$$@.log || \
	    { tools/explain-refused-link.sh $(4) $$(basename $$@).map $$@.log; rm -f $$@.log; exit 1; }
	@cat $$@.log >&2; rm -f $$@.log

$(1)/loader.bin: $(1)/loader.link.elf
	$$(OBJCOPY_T) -O binary $$< $$@

# objcopy names the symbols after the file name it is given: run it beside
# the file so that they come out as _binary_loader_bin_*.
$(1)/loader.elf: $(1)/loader.bin $(BUILD)/lds/boot/bootfile.lds
	cd $(1) && $$(OBJCOPY_T) -I binary -O elf32-tradbigmips -B mips \
	    --rename-section .data=.text,contents,alloc,load,readonly,code loader.bin loader.bin.o
	$$(LD_T) -EB -nostdlib -T $(BUILD)/lds/boot/bootfile.lds -z max-page-size=0x1000 \
	    -z common-page-size=0x1000 --no-warn-rwx-segments -o $$@ $(1)/loader.bin.o
endef

$(eval $(call loader_image,$(BUILD),loader,$(BUILD)/payload.lzma,$(KERNEL_IMAGE)))

image: host $(BUILD)/loader.elf
	@tools/print-memory-map.sh $(BUILD)/loader.link.elf $(KERNEL_IMAGE) $(BUILD)/payload.lzma $(CROSS_COMPILE)

# The loader's objects after startup, for tests that link images of their own around
# other payloads; rewritten only when it changes.
$(BUILD)/loader.objs: FORCE
	@mkdir -p $(dir $@)
	@echo '$(LOADER_OBJS)' | cmp -s - $@ || echo '$(LOADER_OBJS)' > $@

TEST_IMAGES += $(BUILD)/loader.objs $(TB)/tests/fixtures/writeback_boot_main.o
