#!/bin/sh
# bench-report.sh BUILD BENCH_DIR CORPUS_BYTES CROSS_COMPILE CORPUS...
#
# The report of make bench-report: the host decoder comparison, a counted and
# timed boot of each corpus's bench image (BENCH_DIR/CORPUS/loader.elf) on
# the simulated board, the decoder's share of it by part
# (tools/profile-parts.py), and the loader's code and read-only data sizes. The
# first corpus is the one the headline figures come from; the last line
# gives them.
set -eu
build=$1 bench=$2 bytes=$3 cross=$4
shift 4
headline_corpus=$1

# The loader image of the example build, for comparison.
example_bytes=5644
# Targets of the decoder work, on the headline corpus.
target_cycles=76
target_per_byte=62
target_outside_percent=2
target_size=8192

echo "== host: this decoder against liblzma's (at most $bytes bytes of each corpus)"
ratio=n/a
for corpus in "$@"; do
    if [ ! -x "$build/decode_bench" ]; then
        echo "skipped: $build/decode_bench is not built"
        break
    fi
    host=$("$build/decode_bench" "$bytes" "$corpus")
    echo "$host"
    r=$(echo "$host" | sed -n 's/^ratio (loader \/ liblzma): *//p')
    [ "$corpus" = "$headline_corpus" ] && ratio=${r:-n/a}
done

summary=""
for corpus in "$@"; do
    echo
    echo "== target: a boot of the $corpus corpus on the simulated board"
    # boardsim's status is 0 only when the kernel was entered.
    profile=$bench/$corpus/profile.txt
    if ! stats=$("$build/boardsim" "$bench/$corpus/loader.elf" --stop-at-handoff --stats --cycles \
        --profile "$profile" 2>&1 >/dev/null); then
        echo "$stats"
        echo "bench-report: the $corpus bench image did not boot" >&2
        exit 1
    fi
    echo "$stats" | sed -n '/^boardsim:/!p'
    field() { echo "$stats" | sed -n "s/^$1: \([0-9.]*\).*/\1/p"; }
    per_byte=$(field "decode instructions per output byte")
    cycles=$(field "decode cycles per output byte")
    outside=$(field "outside decode and console output")
    decisions=$(field "decisions per output byte")
    size=$(echo "$stats" | sed -n 's/^decode instructions per output byte: .*kernel_size \([0-9]*\).*/\1/p')
    if [ -z "$per_byte" ] || [ -z "$cycles" ] || [ -z "$outside" ] || [ -z "$size" ]; then
        echo "bench-report: boardsim gave no phase counts for $corpus" >&2
        exit 1
    fi
    compressed=$(wc -c <"$bench/$corpus/payload.lzma")
    line=$(awk -v c="$corpus" -v n="$size" -v z="$compressed" -v d="${decisions:-n/a}" -v p="$per_byte" -v y="$cycles" \
        'BEGIN { printf "%s: %d bytes, ratio %.2f:1, %s decisions, %s instructions and %s estimated cycles per output byte", c, n, n / z, d, p, y }')
    echo
    tools/profile-parts.py "$profile" "$bench/$corpus/loader.link.elf" "$build/target/decompress/decode_payload.debug.o" \
        "$cross" "$size"
    echo "$line"
    summary="$summary$line
"
    if [ "$corpus" = "$headline_corpus" ]; then
        t_per_byte=$per_byte t_cycles=$cycles t_outside=$outside
    fi
done

echo
echo "== loader size"
symbol() {
    "${cross}readelf" -sW "$bench/$headline_corpus/loader.link.elf" | awk -v n="$1" '$8 == n { print $2 " " $3; exit }'
}
text_empty=$(symbol text_empty | cut -d' ' -f1)
payload_start=$(symbol PAYLOAD_START | cut -d' ' -f1)
link_addr=$(symbol LINK_LOADER_LINK_ADDR | cut -d' ' -f1)
decoder_size=$(symbol decode_payload | cut -d' ' -f2)
if [ -z "$text_empty" ] || [ -z "$payload_start" ] || [ -z "$link_addr" ]; then
    echo "bench-report: $bench/$headline_corpus/loader.link.elf lacks text_empty, PAYLOAD_START or LINK_LOADER_LINK_ADDR" >&2
    exit 1
fi
code=$((0x$text_empty - 0x$link_addr))
rodata=$((0x$payload_start - 0x$text_empty))
both=$((code + rodata))
printf 'code: %d bytes, of which decode_payload %d\nread-only data: %d bytes\n' "$code" "${decoder_size:-0}" "$rodata"
printf 'code + read-only data: %d bytes (0x%X), the example image %d (0x%X): %+d\n' \
    "$both" "$both" "$example_bytes" "$example_bytes" "$((both - example_bytes))"

echo
echo "== targets, on the $headline_corpus corpus"
awk -v y="$t_cycles" -v p="$t_per_byte" -v o="$t_outside" -v s="$both" -v r="$ratio" \
    -v ty="$target_cycles" -v tp="$target_per_byte" -v to="$target_outside_percent" -v ts="$target_size" 'BEGIN {
    printf "target: at most %s estimated cycles per output byte: %s\n", ty, (y <= ty ? "met" : "not met")
    printf "target: at most %s instructions per output byte: %s\n", tp, (p <= tp ? "met" : "not met")
    printf "target: at most %s %% outside decode and console output: %s\n", to, (o <= to ? "met" : "not met")
    printf "target: code + read-only data at most %s bytes: %s\n", ts, (s <= ts ? "met" : "not met")
    printf "target: host ratio at least 1.0: %s\n", (r != "n/a" && r >= 1.0 ? "met" : "not met")
}'
echo
printf '%s' "$summary"
echo "headline: host ratio $ratio, target $t_per_byte instructions per output byte, $t_cycles estimated cycles per output byte, code + read-only data $both bytes"
