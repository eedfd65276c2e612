#!/usr/bin/env python3
"""Writes the fuzz seed corpus: real payloads made with liblzma.

    tests/fuzz/make_seeds.py DEFAULT_KERNEL MIPS_LIBRARY OUT_DIR

Each seed is the loader's header (PAYLOAD_HEADER_SIZE bytes, boot/memory_map.h:
properties, dictionary size, 64-bit size, all little-endian; spelt out below
as struct's "<IQ" after the properties byte) and a raw LZMA stream, over a few kinds of input and property
bytes, one declaring more than its stream holds. The mkpayload seed is a copy
of build/payload.lzma for the default kernel. The checked-in corpus was made with
the build's default kernel and /usr/mips-linux-gnu/lib/libc.so.6 (machine
code, whose matches use all four remembered distances); rerun only to change
it.
"""
import lzma
import random
import struct
import sys


def payload(data, lc, lp, pb, declared=None):
    # liblzma's raw encoder always ends the stream with an end marker, which
    # the loader never reaches when the declared size is the input's.
    filters = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": 1 << 16}]
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    size = len(data) if declared is None else declared
    props = (pb * 5 + lp) * 9 + lc
    return bytes([props]) + struct.pack("<IQ", 1 << 16, size) + stream


def main():
    kernel = open(sys.argv[1], "rb").read()
    code = open(sys.argv[2], "rb").read()[0x20000:0x22000]
    out = sys.argv[3]
    rng = random.Random(1234)
    words = [b"kernel", b"loader", b"flash", b"board ", b"the ", b"MIPS", b"\n", b"  "]
    text = b"".join(rng.choice(words) for _ in range(400))
    runs = b"".join(bytes([rng.choice(b"\x00\xff\x41")]) * rng.randint(1, 300) for _ in range(20))
    noise = bytes(rng.randrange(256) for _ in range(300))
    mixed = kernel[:512] + text[:600] + noise[:200] + runs[:700]
    seeds = {
        "kernel_lc1_lp2_pb2": payload(kernel, 1, 2, 2),
        "text_lc3_lp0_pb2": payload(text, 3, 0, 2),
        "runs_lc0_lp0_pb0": payload(runs, 0, 0, 0),
        "noise_lc4_lp0_pb4": payload(noise, 4, 0, 4),
        "mixed_lc0_lp4_pb0": payload(mixed, 0, 4, 0),
        # Declares more than the stream holds: ends at its end marker.
        "mixed_early_end_marker": payload(mixed, 1, 2, 2, declared=len(mixed) + 4096),
        "one_byte": payload(b"\x5a", 1, 2, 2),
        "code_lc1_lp2_pb2": payload(code, 1, 2, 2),
        "code_lc3_lp0_pb4": payload(code[:4096], 3, 0, 4),
        # The smallest properties byte out of range, on a real stream.
        "properties_225": bytes([225]) + payload(kernel, 1, 2, 2)[1:],
    }
    for name, data in seeds.items():
        with open(f"{out}/{name}.lzma", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
