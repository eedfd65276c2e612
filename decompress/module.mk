# Payload decompression: the header reader and the LZMA decoder.

DECOMPRESS_OBJS := $(TB)/decompress/payload_header.o $(TB)/decompress/decode_payload.o
LOADER_OBJS += $(DECOMPRESS_OBJS)

# The board layer of the target build; host programs put their own buffers
# in its place.
$(TB)/decompress/%.o: TARGET_CXXFLAGS += -Idecompress/target

.PHONY: bench
# Decodes one kernel-sized payload with this decoder and with liblzma's.
bench: host
	$(BUILD)/decode_bench
