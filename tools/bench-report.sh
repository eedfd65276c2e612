#!/bin/sh
# bench-report.sh BUILD BENCH_DIR CORPUS_BYTES CROSS_COMPILE
#
# The report of make bench-report: the host decoder comparison, the phases of
# a boot of the bench image on the simulated board, and the loader's code
# and read-only data sizes. The last line gives the three headline figures.
set -eu
build=$1 bench=$2 bytes=$3 cross=$4

# The loader image of the example build, for comparison.
example_bytes=5644
# Targets of the decoder work.
target_per_byte=55
target_outside_percent=2

echo "== host: this decoder against liblzma's ($bytes bytes of MIPS machine code)"
ratio=n/a
if [ -x "$build/decode_bench" ]; then
    host=$("$build/decode_bench" "$bytes")
    echo "$host"
    ratio=$(echo "$host" | sed -n 's/^ratio (loader \/ liblzma): *//p')
    [ -n "$ratio" ] || ratio=n/a
else
    echo "skipped: $build/decode_bench is not built"
fi

echo
echo "== target: a boot of the same corpus on the simulated board"
# boardsim's status is 0 only when the kernel was entered.
if ! stats=$("$build/boardsim" "$bench/loader.elf" --stop-at-handoff --stats 2>&1 >/dev/null); then
    echo "$stats"
    echo "bench-report: the bench image did not boot" >&2
    exit 1
fi
echo "$stats" | sed -n '/^boardsim:/!p'
per_byte=$(echo "$stats" | sed -n 's/^decode instructions per output byte: \([0-9.]*\).*/\1/p')
outside=$(echo "$stats" | sed -n 's/^outside decode and console output: \([0-9.]*\).*/\1/p')
if [ -z "$per_byte" ] || [ -z "$outside" ]; then
    echo "bench-report: boardsim gave no phase counts" >&2
    exit 1
fi
awk -v p="$per_byte" -v o="$outside" -v tp="$target_per_byte" -v to="$target_outside_percent" 'BEGIN {
    printf "target: at most %s instructions per output byte: %s\n", tp, (p <= tp ? "met" : "not met")
    printf "target: under %s %% outside decode and console output: %s\n", to, (o < to ? "met" : "not met")
}'

echo
echo "== loader size"
symbol() {
    "${cross}readelf" -sW "$bench/loader.link.elf" | awk -v n="$1" '$8 == n { print "0x" $2; exit }'
}
text_empty=$(symbol text_empty)
payload_start=$(symbol PAYLOAD_START)
if [ -z "$text_empty" ] || [ -z "$payload_start" ]; then
    echo "bench-report: $bench/loader.link.elf lacks text_empty or PAYLOAD_START" >&2
    exit 1
fi
code=$((text_empty - 0x81800000))
rodata=$((payload_start - text_empty))
both=$((code + rodata))
printf 'code: %d bytes\nread-only data: %d bytes\n' "$code" "$rodata"
printf 'code + read-only data: %d bytes (0x%X), the example image %d (0x%X): %+d\n' \
    "$both" "$both" "$example_bytes" "$example_bytes" "$((both - example_bytes))"

echo
echo "headline: host ratio $ratio, target $per_byte instructions per output byte, code + read-only data $both bytes"
