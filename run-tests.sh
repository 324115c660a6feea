#!/usr/bin/env bash
# Builds kalmur and all its tests (release preset) and runs them.
set -euo pipefail
cd "$(dirname "$0")"
# The tests compare message bytes, whose encoding follows the locale (ctest pins it as well).
export LC_ALL=C
cmake --preset release
cmake --build --preset release
ctest --preset release
