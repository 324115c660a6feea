#!/usr/bin/env bash
# Builds kalmur and all its tests (release preset) and runs them.
set -euo pipefail
cd "$(dirname "$0")"
cmake --preset release
cmake --build --preset release
ctest --preset release
