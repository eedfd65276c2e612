#!/bin/sh
# run_fuzz.sh FUZZER SECONDS SEED_DIR WORK_DIR [JOBS]
#
# Runs one libFuzzer target for SECONDS over the checked-in seeds and the
# corpus it has grown in WORK_DIR before; an input that fails is kept in
# WORK_DIR/artifacts. With JOBS above 1 (default 1) that many worker
# processes fuzz at once and share one corpus (libFuzzer's fork mode); the
# lines starting with # count the executions of all of them. Ends with
# libFuzzer's statistics.
set -eu
fuzzer=$1
seconds=$2
seeds=$3
work=$4
jobs=${5:-1}
mkdir -p "$work/corpus" "$work/artifacts"
parallel=
[ "$jobs" -gt 1 ] && parallel=-fork=$jobs
# An input may take a few milliseconds: one that takes seconds is a hang.
exec "$fuzzer" $parallel -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
