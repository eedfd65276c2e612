#!/usr/bin/env python3
"""profile-parts.py PROFILE LINK_ELF DEBUG_OBJECT CROSS_COMPILE BYTES

Splits the decoder's share of a boardsim --profile over the parts of
decode_payload: the instructions and estimated cycles per output byte
(BYTES output bytes), with the stalls by cause. DEBUG_OBJECT is
decode_payload.cpp compiled as the loader's build compiles it plus -g: the
same code, with the line and inlining information that tells where each
instruction comes from.
"""
import os
import re
import subprocess
import sys

PARTS = [
    "literal bits", "matched-literal bits", "is-match, is-rep, rep choice", "length",
    "distance slot", "reverse-tree and align bits", "direct bits", "refills",
    "copy", "packet bookkeeping",
]

# lzma_decode and the packet steps expanded into it: their lines are told
# apart by the markers below, whichever of them holds the line.
PACKET_STEPS = ("lzma_decode", "decode_literal", "write_short_rep", "push_distance", "copy_match")


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


class Source:
    """The lines of the sources, and the regions of lzma_decode by their markers."""

    def __init__(self):
        self.files = {}

    def line(self, path, n):
        if path not in self.files:
            try:
                with open(path) as f:
                    self.files[path] = f.read().split("\n")
            except OSError:
                self.files[path] = []
        lines = self.files[path]
        return lines[n - 1] if 0 < n <= len(lines) else ""

    def region(self, path, n, start, end):
        """Whether line n lies from the first line holding start, before line n,
        through the next line holding end."""
        self.line(path, 1)
        lines = self.files[path]
        begin = None
        for i in range(n - 1, -1, -1):
            if start in lines[i]:
                begin = i
                break
        if begin is None:
            return False
        for i in range(begin, len(lines)):
            if end in lines[i]:
                return n - 1 <= i
        return False


def classify(frames, src):
    """frames: (function, path, line) from the innermost inlined routine out."""
    names = [f for f, _, _ in frames]
    for i, (fn, path, line) in enumerate(frames):
        text = src.line(path, line)
        if "range_normalize" in fn:
            if "RANGE_TOP" not in text:
                return "refills"
            continue
        if "decode_direct_bits" in fn:
            return "direct bits"
        if "decode_reverse_bit_tree" in fn:
            return "reverse-tree and align bits"
        if "decode_length" in fn:
            return "length"
        if "decode_distance" in fn:
            return "distance slot"
        if any(step in fn for step in PACKET_STEPS):
            if "IS_MATCH" in text or "IS_REP" in text:
                return "is-match, is-rep, rep choice"
            if src.region(path, line, "if (matched) {", "} else {"):
                return "matched-literal bits"
            if src.region(path, line, "uint32_t symbol = 1;", "prev_byte = symbol & 0xFF;") and \
                    "prev_byte" not in text:
                return "literal bits"
            if "copy_match" in fn or \
                    src.region(path, line, "Nothing before the kernel image", "copy_match(d, len_symbol);"):
                return "copy"
            return "packet bookkeeping"
    return "packet bookkeeping"


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    profile, link_elf, obj, cross, size = sys.argv[1:6]
    size = int(size)
    symbols = run([cross + "readelf", "-sW", link_elf])
    m = re.search(r"^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+FUNC\s+\S+\s+\S+\s+\S+\s+decode_payload$", symbols, re.M)
    if not m:
        sys.exit("profile-parts: no decode_payload in " + link_elf)
    start, length = int(m.group(1), 16), int(m.group(2))

    rows = {}
    with open(profile) as f:
        for line in f:
            if line.startswith("#"):
                continue
            v = line.split()
            pc = int(v[0], 16)
            if start <= pc < start + length:
                rows[pc - start] = [int(x) for x in v[1:]]

    # The same code: the debug object's decode_payload has the length of the linked one.
    dump = run([cross + "objdump", "-d", "-j", ".text.decode_payload", obj])
    words = len(re.findall(r"^\s*[0-9a-f]+:\s+[0-9a-f]{8}\s", dump, re.M))
    if words * 4 != length:
        sys.exit("profile-parts: %s holds %d bytes of decode_payload, the image %d: not the same code"
                 % (obj, words * 4, length))

    offsets = sorted(rows)
    out = run([cross + "addr2line", "-C", "-f", "-i", "-a", "-j", ".text.decode_payload", "-e", obj] +
              ["0x%x" % o for o in offsets])
    frames, current = {}, None
    lines = out.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            current = int(lines[i], 16)
            frames[current] = []
            i += 1
            continue
        if current is not None and i + 1 < len(lines) and ":" in lines[i + 1]:
            path, _, ln = lines[i + 1].rpartition(":")
            ln = re.match(r"\d+", ln)
            frames[current].append((lines[i], os.path.normpath(path), int(ln.group(0)) if ln else 0))
            i += 2
            continue
        i += 1

    src = Source()
    width = len(rows[offsets[0]]) if offsets else 0
    total = {p: [0] * width for p in PARTS}
    for o in offsets:
        part = classify(frames.get(o, []), src)
        total[part] = [a + b for a, b in zip(total[part], rows[o])]

    header = "%-30s %8s %8s" % ("part", "insns", "cycles")
    stall_names = ["multiply", "load", "mispredict", "cache", "other"][: max(0, width - 2)]
    header += "".join(" %10s" % s for s in stall_names)
    print("per output byte (%d bytes); decode_payload is %d bytes" % (size, length))
    print(header)
    sums = [0] * width
    for p in PARTS:
        t = total[p]
        sums = [a + b for a, b in zip(sums, t)]
        print("%-30s %8.2f %8.2f" % (p, t[0] / size, t[1] / size) + "".join(" %10.2f" % (x / size) for x in t[2:]))
    print("%-30s %8.2f %8.2f" % ("total", sums[0] / size, sums[1] / size) +
          "".join(" %10.2f" % (x / size) for x in sums[2:]))


if __name__ == "__main__":
    main()
