#!/bin/sh
# run_fuzz.sh FUZZER SECONDS SEED_DIR WORK_DIR
#
# Runs one libFuzzer target for SECONDS over the checked-in seeds and the
# corpus it has grown in WORK_DIR before; an input that fails is kept in
# WORK_DIR/artifacts. Ends with libFuzzer's statistics (executions run).
set -eu
fuzzer=$1
seconds=$2
seeds=$3
work=$4
mkdir -p "$work/corpus" "$work/artifacts"
# An input may take a few milliseconds: one that takes seconds is a hang.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
