#!/bin/sh
# explain-refused-link.sh KERNEL MAP LOG
# Run when the link of a loader image has failed, with the linker's messages
# in LOG. An image too large to move itself is said in one message that
# names the kernel and the sizes, taken from the link map, which the
# linker's own message cannot; any other failure is shown as the linker
# gave it. Always exits 1.
set -u
kernel=$1 map=$2 log=$3

value() { awk -v s="$1" '$2 == s && $3 == "=" { print $1; exit }' "$map" 2>/dev/null; }

size=$(value LOADER_IMAGE_SIZE) moved=$(value MOVE_SIZE) limit=$(value MOVE_LIMIT)
if grep -q 'the loader image cannot move itself' "$log" 2>/dev/null && [ -n "$size" ] && [ -n "$moved" ] &&
    [ -n "$limit" ]; then
    echo "make: $kernel: refused: the loader image would be $((size)) bytes, $((moved)) with the tail of its" \
        "move, more than the $((limit)) it can move itself across from where the boot loader places it;" \
        "use a smaller kernel or one that compresses better" >&2
else
    cat "$log" >&2
fi
exit 1
