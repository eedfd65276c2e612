#!/bin/sh
# print-memory-map.sh LINK_ELF KERNEL_IMAGE PAYLOAD PROB_TABLE_COUNT [CROSS_COMPILE]
# Prints where the built loader image puts everything, so that it can be
# checked against the board's RAM, and ends with what the board's boot loader
# and RAM must be. Fails when the image would reach its own moved copy.
set -eu
elf=$1 kernel=$2 payload=$3 table_count=$4 cross=${5:-mips-linux-gnu-}

# Every address from the link ELF's symbols: the fixed ones too, which
# boot/loader.lds records as the image was linked with them.
sym() { "${cross}nm" "$elf" | awk -v s="$1" '$3 == s { print substr($1, length($1) - 7) }'; }
hex() { printf '0x%08X' "$1"; }

load_addr=0x$(sym LINK_KERNEL_LOAD_ADDR)
link_addr=0x$(sym LINK_LOADER_LINK_ADDR)
payload_start=0x$(sym PAYLOAD_START)
payload_end=0x$(sym PAYLOAD_END)
workvars=0x$(sym WORKVARS_ADDR)
stack_top=0x$(sym STACK_TOP)
kernel_size=$(wc -c < "$kernel")
stream_size=$((payload_end - 0x$(sym PAYLOAD_STREAM)))
props=$(od -An -tu1 -N1 "$payload" | tr -d ' ')
lc=$((props % 9)) lp=$((props / 9 % 5))
prob_entries=$("$table_count" "$lc" "$lp")
prob_end=$((stack_top + 4 * prob_entries))
image_size=$((payload_end - link_addr))
image_end=$((load_addr + image_size))
ram=$((prob_end & 0x1FFFFFFF))
mib=1048576
board=$mib
while [ "$board" -lt "$ram" ]; do board=$((board * 2)); done

echo "Memory map of $elf:"
printf '  code + texts   %s .. %s (%d bytes)\n' "$(hex $link_addr)" "$(hex $payload_start)" $((payload_start - link_addr))
printf '  PAYLOAD_START  %s\n' "$(hex $payload_start)"
printf '  PAYLOAD_END    %s (image size %d bytes)\n' "$(hex $payload_end)" $image_size
printf '  WORKVARS_ADDR  %s\n' "$(hex $workvars)"
printf '  STACK_TOP      %s\n' "$(hex $stack_top)"
printf '  prob_table     %s .. %s (%d entries, lc %d lp %d)\n' "$(hex $stack_top)" "$(hex $prob_end)" $prob_entries $lc $lp
printf '  RAM needed     up to physical 0x%08X\n' $ram
printf '  kernel         %s .. %s (%d bytes)\n' "$(hex $load_addr)" "$(hex $((load_addr + kernel_size)))" "$kernel_size"
printf '  stream         %d bytes, ratio %d.%02d : 1\n' "$stream_size" \
    $((kernel_size / stream_size)) $((kernel_size * 100 / stream_size % 100))
echo "In short:"
printf '  boot loader: place the image (loader.bin, the segment of loader.elf) at %s .. %s (%d bytes), jump to %s\n' \
    "$(hex $load_addr)" "$(hex $image_end)" $image_size "$(hex $load_addr)"
if [ $((image_end > link_addr)) -eq 1 ]; then
    printf '  the image reaches past LOADER_LINK_ADDR %s, where the loader moves itself: it cannot boot\n' \
        "$(hex $link_addr)" >&2
    exit 1
fi
printf '  the image stays below LOADER_LINK_ADDR %s, where the loader moves itself\n' "$(hex $link_addr)"
# MiB with two decimals, rounded up.
printf '  RAM needed: %d.%02d MiB from physical 0 (the loader runs %d MiB in, so every image needs more)\n' \
    $(((ram * 100 + mib - 1) / mib / 100)) $(((ram * 100 + mib - 1) / mib % 100)) $(((link_addr & 0x1FFFFFFF) / mib))
printf '  smallest power-of-two board that holds it: %d MiB\n' $((board / mib))
