#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 30) on
# a scratch copy of its committed seed corpus; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset fuzz >/dev/null
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --build --preset fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The targets make their temporary directories (kalmur-fuzz-*) under TMPDIR: inside this run's one.
export TMPDIR="$scratch"
for target in decode_fuzz search_fuzz sort_key_fuzz sort_run_fuzz merge_fuzz; do
  echo "== $target for ${seconds}s"
  cp -r "fuzz/corpus/$target" "$scratch/$target"
  (cd "$scratch" && "$OLDPWD/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=4096 \
      -print_final_stats=1 "$scratch/$target" 2>"$scratch/$target.log") || {
    tail -n 40 "$scratch/$target.log"
    echo "$target: finding"
    exit 1
  }
  grep -E "stat::number_of_executed_units|Done" "$scratch/$target.log" || true
done
echo "fuzzing: no findings"
