#!/usr/bin/env bash
# Reproducible whole-run benchmark of kalmur against `cat input > output` (the floor for one read
# and one write of the same bytes), the same copy written through to the disk (`dd bs=1M
# conv=fdatasync`, as kalmur writes its output through before it puts it in place) and, for Debian
# package files, `sort-dctrl -k Package` (Debian's dctrl-tools), for 10 million lines
# `LC_ALL=C sort -s -S 160M` (peers that are missing are skipped with a note). Generates the inputs
# in a scratch directory, runs the commands alternately, fresh and replacing an earlier output, and
# reports median times, their ratio and peak resident memory.
#   bench/run.sh [KALMUR_BINARY] [RUNS] [large] [CASES] [--writer] [--cgroup BYTES]
# With "large", also the inputs of runs beyond the limits (about 2.1 GB in the scratch directory;
# the package list needs `apt-get update` and lz4). CASES, the letters of the inputs to time
# ("abc", "def"), leaves out the others. --writer times every command beside a concurrent writer
# to the same disk, --cgroup BYTES inside a memory cgroup of that limit (root; see
# bench/surroundings.py). sort-dctrl comes from dctrl-tools (`apt-get install dctrl-tools`).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$here/build/tests/kalmur}")
runs=${2:-11}
if [ ! -x "$binary" ]; then
  cmake --preset tests >/dev/null && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --build --preset tests --target kalmur >/dev/null
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 "$here/bench/generate.py" "$scratch" ${3:-}
python3 "$here/bench/measure.py" "$binary" "$scratch" "$runs" "${4:-}" "${@:5}"
