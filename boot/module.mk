# Boot sequence and the image build: kernel image -> payload -> loader image
# (build/loader.link.elf, build/loader.bin) -> boot file (build/loader.elf).

LOADER_OBJS += $(TB)/boot/boot_main.o $(TB)/boot/kernel_write_back.o $(TB)/boot/texts.o
# Run once per boot: size matters more than speed.
$(TB)/boot/%.o: TARGET_CXXFLAGS += -Os
# The texts must stay in the order they are defined in (see boot/texts.cpp).
$(TB)/boot/texts.o: TARGET_CXXFLAGS += -fno-toplevel-reorder

# KERNEL=path builds around the user's raw kernel image; the default kernel
# otherwise. The chosen path is remembered so that switching rebuilds.
DEFAULT_KERNEL := $(BUILD)/default_kernel.bin
KERNEL_IMAGE   := $(if $(KERNEL),$(KERNEL),$(DEFAULT_KERNEL))

# The kernel the payload was last made from; a different one makes it again.
# Written only once the payload is made, so that a failed build for another
# kernel leaves it as it was.
KERNEL_SOURCE  := $(BUILD)/kernel.source
KERNEL_BUILT   := $(shell cat $(KERNEL_SOURCE) 2>/dev/null)

$(BUILD)/default_kernel.elf: $(TB)/tools/default_kernel/default_kernel.o $(BUILD)/lds/tools/default_kernel/default_kernel.lds
	$(call say,LD,$@)$(LD_T) -EB -nostdlib --no-warn-rwx-segments -T $(BUILD)/lds/tools/default_kernel/default_kernel.lds -o $@ $<

$(DEFAULT_KERNEL): $(BUILD)/default_kernel.elf
	$(call say,OBJCOPY,$@)$(OBJCOPY_T) -O binary -j .text $< $@

# A missing kernel is said plainly here rather than as make's "no rule to
# make target".
$(BUILD)/payload.lzma: $(if $(KERNEL),$(wildcard $(KERNEL)),$(DEFAULT_KERNEL)) \
    $(if $(filter-out $(KERNEL_BUILT),$(abspath $(KERNEL_IMAGE))),FORCE) | host
	@$(if $(KERNEL),test -e '$(KERNEL)' || { echo "make: KERNEL=$(KERNEL): no such file" >&2; exit 1; })
	$(call say,MKPAYLOAD,$@)$(BUILD)/mkpayload $(KERNEL_IMAGE) $@
	@echo '$(abspath $(KERNEL_IMAGE))' > $(KERNEL_SOURCE)

# The boot file around a raw image, for the product and for the tests that
# make boot files of their own.
MAKE_BOOTFILE := tools/make-bootfile.sh
BOOTFILE_LDS  := $(BUILD)/lds/boot/bootfile.lds

# The three products of one loader image around a payload file:
# $(call loader_image,DIR,NAME,PAYLOAD,KERNEL) makes DIR/loader.link.elf
# (with symbols and a map), DIR/loader.bin (the raw image) and
# DIR/loader.elf (the boot file), the payload's object being
# $(TB)/payload/NAME.o. A link that the layout refuses leaves the previous
# raw image and boot file as they were, and its message names KERNEL.
define loader_image
$(TB)/payload/$(2).o: PAYLOAD_FILE = $(3)
$(TB)/payload/$(2).o: $(3)

$(1)/loader.link.elf: $$(STARTUP_OBJ) $$(LOADER_OBJS) $(TB)/payload/$(2).o $(BUILD)/loader.lds $$(TOOLCHAIN)
	$$(call link_loader,$$@,$$(STARTUP_OBJ) $$(LOADER_OBJS) $(TB)/payload/$(2).o) 2>$$@.log || \
	    { tools/explain-refused-link.sh $(4) $$(basename $$@).map $$@.log; rm -f $$@.log; exit 1; }
	@cat $$@.log >&2; rm -f $$@.log

$(1)/loader.bin: $(1)/loader.link.elf
	$$(call say,OBJCOPY,$$@)$$(OBJCOPY_T) -O binary $$< $$@

$(1)/loader.elf: $(1)/loader.bin $$(BOOTFILE_LDS) $$(MAKE_BOOTFILE)
	$$(call say,BOOTFILE,$$@)$$(MAKE_BOOTFILE) $$(CROSS_COMPILE) $$(BOOTFILE_LDS) $$< $$@
endef

$(eval $(call loader_image,$(BUILD),loader,$(BUILD)/payload.lzma,$(KERNEL_IMAGE)))

# The memory map of the image, kept beside it and printed when it is made
# (not in the test tree, where the tests read it).
# The table's size comes from the decoder's definition (prob_table_count).
$(BUILD)/memory-map.txt: $(BUILD)/loader.link.elf $(BUILD)/payload.lzma tools/print-memory-map.sh | host
	@tools/print-memory-map.sh $(BUILD)/loader.link.elf $(KERNEL_IMAGE) $(BUILD)/payload.lzma \
	    $(BUILD)/prob_table_count $(CROSS_COMPILE) > $@.tmp
	@mv $@.tmp $@
	$(if $(HOST_TESTS),,@cat $@)

image: $(BUILD)/loader.elf $(BUILD)/memory-map.txt
