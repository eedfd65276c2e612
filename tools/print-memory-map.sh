#!/bin/sh
# print-memory-map.sh LINK_ELF KERNEL_IMAGE PAYLOAD [CROSS_COMPILE]
# Prints where the built loader image puts everything, so that it can be
# checked against the board's RAM.
set -eu
elf=$1 kernel=$2 payload=$3 cross=${4:-mips-linux-gnu-}

sym() { "${cross}nm" "$elf" | awk -v s="$1" '$3 == s { print substr($1, length($1) - 7) }'; }
hex() { printf '0x%08X' "$1"; }

payload_start=0x$(sym PAYLOAD_START)
payload_end=0x$(sym PAYLOAD_END)
workvars=0x$(sym WORKVARS_ADDR)
stack_top=0x$(sym STACK_TOP)
kernel_size=$(wc -c < "$kernel")
payload_size=$(wc -c < "$payload")
stream_size=$((payload_size - 13))
props=$(od -An -tu1 -N1 "$payload" | tr -d ' ')
lc=$((props % 9)) lp=$((props / 9 % 5))
prob_entries=$((1846 + (768 << (lc + lp))))
prob_end=$((stack_top + 4 * prob_entries))

echo "Memory map of $elf:"
printf '  code + texts   0x81800000 .. %s (%d bytes)\n' "$(hex $payload_start)" $((payload_start - 0x81800000))
printf '  PAYLOAD_START  %s\n' "$(hex $payload_start)"
printf '  PAYLOAD_END    %s (image size %d bytes)\n' "$(hex $payload_end)" $((payload_end - 0x81800000))
printf '  WORKVARS_ADDR  %s\n' "$(hex $workvars)"
printf '  STACK_TOP      %s\n' "$(hex $stack_top)"
printf '  prob_table     %s .. %s (%d entries, lc %d lp %d)\n' "$(hex $stack_top)" "$(hex $prob_end)" $prob_entries $lc $lp
printf '  RAM needed     up to physical 0x%08X\n' $((prob_end & 0x1FFFFFFF))
printf '  kernel         0x80060000 .. %s (%d bytes)\n' "$(hex $((0x80060000 + kernel_size)))" "$kernel_size"
printf '  stream         %d bytes, ratio %d.%02d : 1\n' "$stream_size" \
    $((kernel_size / stream_size)) $((kernel_size * 100 / stream_size % 100))
