#!/usr/bin/env bash
# Builds kalmur alone (program preset: no tests, so no GoogleTest needed) and sorts a copy of the
# bundled address list by its Name: field, in a scratch directory, so that no committed file
# changes; then shows what the run printed and left behind, and removes the scratch directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset program >/dev/null
cmake --build --preset program --target kalmur >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$here/sample/adressen.txt" "$scratch/"
cd "$scratch"
before=$(wc -c < adressen.txt)
status=0
# In the C locale kalmur speaks code page 437 with CR LF inside its messages; shown here as UTF-8.
LC_ALL=C "$here/build/program/kalmur" adressen.txt '\r\n\r\n' 'Name:' > report.txt || status=$?
show() {  # file: its text as UTF-8 without the CRs
  if [ -f "$1" ]; then iconv -f CP437 -t UTF-8 "$1" | tr -d '\r' || true; else echo "(no $1)"; fi
}
show report.txt
echo "--- exit status: $status"
# kalmur appends the end marker to its input when the data does not end with it.
after=$(wc -c < adressen.txt)
appended=none
if [ "$after" -gt "$before" ]; then
  appended=$(tail -c "+$((before + 1))" adressen.txt | od -An -v -tx1 | tr -s ' \n' ' ')
  appended=${appended# }
  appended=${appended% }
fi
echo "--- adressen.txt: $before -> $after bytes, appended: $appended"
echo "--- ADRESSEN.SRT:"
show ADRESSEN.SRT
if [ -f KALMUR.CTL ]; then
  echo "--- KALMUR.CTL: $(wc -c < KALMUR.CTL) bytes"
else
  echo "--- KALMUR.CTL: (not written)"
fi
exit "$status"
