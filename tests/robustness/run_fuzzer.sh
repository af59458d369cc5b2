#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time from its seeds in a corpus of
# its own, prints its figures and appends them to TORVANE_ROBUST_FIGURES.
#   run_fuzzer.sh FUZZER SEEDS_DIR SECONDS
# Exit status: the fuzzer's (0 when it found nothing).
set -uo pipefail
fuzzer=$1 seeds=$2 seconds=$3
name=$(basename "$fuzzer")
work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-fuzz-$name-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
[ -d "$seeds" ] && cp "$seeds"/* "$work/corpus/" 2>/dev/null
cd "$work"
TMPDIR="$work" "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
crashes=0
if [ "$status" -ne 0 ]; then
  crashes=1
  tail -60 "$work/log"
  for a in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
    [ -e "$a" ] && echo "reproducer: $(basename "$a"): $(od -An -tx1 "$a" | head -5 | tr -s ' ')"
  done
fi
echo "[figure] fuzz.$name.executions ${runs:-0}"
echo "[figure] fuzz.$name.failures $crashes"
if [ -n "${TORVANE_ROBUST_FIGURES:-}" ]; then
  echo "fuzz.$name.executions ${runs:-0}" >>"$TORVANE_ROBUST_FIGURES"
  echo "fuzz.$name.failures $crashes" >>"$TORVANE_ROBUST_FIGURES"
fi
exit "$status"
