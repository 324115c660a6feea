#!/usr/bin/env bash
# Builds kalmur and all its tests (tests preset) and runs them, on every processor.
set -euo pipefail
cd "$(dirname "$0")"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# The tests compare message bytes, whose encoding follows the locale (ctest pins it as well).
export LC_ALL=C
cmake --preset tests
cmake --build --preset tests
ctest --preset tests
