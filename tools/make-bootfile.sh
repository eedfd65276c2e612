#!/bin/sh
# Wraps a raw loader image into the boot file: one PT_LOAD segment at
# KERNEL_LOAD_ADDR entered at its first byte (boot/bootfile.lds.S). The image
# build and the tests that make boot files of their own both call it.
#
#   tools/make-bootfile.sh CROSS_COMPILE BOOTFILE_LDS DIR/loader.bin OUT
set -e
cross=$1 lds=$2 raw=$3 out=$4
# objcopy names the symbols after the file name it is given: run it beside
# the file so that they come out as _binary_loader_bin_*.
if [ "$(basename "$raw")" != loader.bin ]; then
    echo "make-bootfile: $raw: the raw image must be called loader.bin" >&2
    exit 1
fi
dir=$(dirname "$raw")
(cd "$dir" && "${cross}objcopy" -I binary -O elf32-tradbigmips -B mips \
    --rename-section .data=.text,contents,alloc,load,readonly,code loader.bin loader.bin.o)
"${cross}ld" -EB -nostdlib -T "$lds" -z max-page-size=0x1000 -z common-page-size=0x1000 \
    --no-warn-rwx-segments -o "$out" "$dir/loader.bin.o"
