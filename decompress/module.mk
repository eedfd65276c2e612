# Payload decompression: the header reader and the LZMA decoder.

DECOMPRESS_OBJS := $(TB)/decompress/payload_header.o $(TB)/decompress/decode_payload.o
LOADER_OBJS += $(DECOMPRESS_OBJS)

# The board layer of the target build; host programs put their own buffers
# in its place.
$(TB)/decompress/%.o: TARGET_CXXFLAGS += -Idecompress/target

# The scheduler otherwise hoists the work of one arm of a bit decision above
# its branch, where both arms execute it: about a tenth of the decoder's
# instructions on a corpus of machine code, and 150 bytes of its code.
# Without tree sinking, the entries a decision may store are computed while
# its multiplication runs, as the source places them, not in the arms.
DECODE_PAYLOAD_FLAGS := -fno-sched-interblock -fno-tree-sink
$(TB)/decompress/decode_payload.o: TARGET_CXXFLAGS += $(DECODE_PAYLOAD_FLAGS)
# The same code with line and inlining information: the profile by part of
# make bench tells from it where each instruction comes from.
$(TB)/decompress/decode_payload.debug.o: TARGET_CXXFLAGS += $(DECODE_PAYLOAD_FLAGS) -g
$(TB)/decompress/decode_payload.debug.o: decompress/decode_payload.cpp | deps
	$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@
# The header is read once per boot: size over speed.
$(TB)/decompress/payload_header.o: TARGET_CXXFLAGS += -Os
