#!/usr/bin/env bash
# Builds kalmur and sorts a copy of the bundled address list by its Name: field, in a scratch
# directory, so that no committed file changes; then shows what the run printed and left behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmake --preset release >/dev/null
cmake --build --preset release --target kalmur >/dev/null
scratch=$(mktemp -d)
cp "$here/sample/adressen.txt" "$scratch/"
cd "$scratch"
status=0
"$here/build/release/kalmur" adressen.txt '\r\n\r\n' 'Name:' > report.txt || status=$?
# kalmur speaks code page 437 with CR LF inside its messages; shown here as UTF-8 text.
iconv -f CP437 -t UTF-8 report.txt | tr -d '\r'
echo "--- exit status: $status"
echo "--- $scratch/ADRESSEN.SRT:"
iconv -f CP437 -t UTF-8 ADRESSEN.SRT | tr -d '\r'
echo "--- $scratch/KALMUR.CTL: $(wc -c < KALMUR.CTL) bytes"
exit "$status"
