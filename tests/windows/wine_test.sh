#!/usr/bin/env bash
# End-to-end tests of the Windows build (kalmur.exe) under wine: standard output bytes (text mode,
# every LF goes out as CR LF), output names with drive letters and backslashes, the whole name
# upper-cased, the same-file refusal where names ignore case, and the replacing rename.
# Runs ended at chosen points use kalmur_fault.exe beside it.
#   tests/windows/wine_test.sh path/to/kalmur.exe
set -uo pipefail
exe=$(realpath "$1")
fault_exe=$(dirname "$exe")/kalmur_fault.exe
[ -f "$fault_exe" ] || { echo "no $fault_exe: build the windows preset"; exit 1; }
export WINEDEBUG=-all
# Arguments and names reach the program as UTF-16, converted by wine from UTF-8; the ANSI code page
# is then Windows-1252, the console's code page 437.
export LC_ALL=C.UTF-8
scratch=$(mktemp -d)
# Without a WINEPREFIX from the caller, the prefix (some 700 MB) lies in the scratch directory and
# so does Debian's wineserver socket directory (TMPDIR/wine-*); both go when the script ends.
own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$scratch/prefix
  export WINEPREFIX=$own_prefix
  mkdir "$scratch/tmp"
  export TMPDIR=$scratch/tmp
fi
prefix_pids() {  # processes started with WINEPREFIX=$own_prefix; only builtins, so none of its own
  local dir entry
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" = "$$" ] && continue
    { while IFS= read -r -d '' entry; do
        if [ "$entry" = "WINEPREFIX=$own_prefix" ]; then echo "${dir#/proc/}"; break; fi
      done < "$dir/environ"; } 2>/dev/null
  done
}
end_own_prefix() {  # ends the wineserver and the services of our own prefix, by process id
  local pids tries
  wineserver -k >/dev/null 2>&1
  timeout 10 wineserver -w >/dev/null 2>&1
  export -n WINEPREFIX TMPDIR  # the commands below must not look like wine processes themselves
  for ((tries = 1; tries <= 20; tries++)); do
    pids=$(prefix_pids)
    [ -z "$pids" ] && return
    [ "$tries" -eq 10 ] && kill -TERM $pids 2>/dev/null
    [ "$tries" -eq 15 ] && kill -KILL $pids 2>/dev/null
    sleep 0.2
  done
  echo "wine processes of $own_prefix still running: $pids" >&2
}
# Drive A: of a caller's prefix, as it was before the script mapped it; put back at the end.
earlier_drive=
cleanup() {
  trap '' INT TERM HUP  # a signal now must not cut the cleanup short
  cd /
  if [ -n "$own_prefix" ]; then
    end_own_prefix
  elif [ -n "$earlier_drive" ]; then
    ln -sfn "$earlier_drive" "$WINEPREFIX/dosdevices/a:"
  else
    rm -f "$WINEPREFIX/dosdevices/a:"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
wineboot -i >/dev/null 2>&1 || true
# Drive A: is a scratch folder, so that A:\TEXTE\brief.txt names a real file.
mkdir -p "$scratch/drive/texte" "$WINEPREFIX/dosdevices"
[ -z "$own_prefix" ] && earlier_drive=$(readlink "$WINEPREFIX/dosdevices/a:" || true)
ln -sfn "$scratch/drive" "$WINEPREFIX/dosdevices/a:"

passed=0
failed=0
check() {  # name, expected bytes (printf format), actual file
  local name=$1 expected=$2 actual=$3
  if cmp -s <(printf "$expected") "$actual"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    echo "  expected: $(printf "$expected" | od -An -v -tx1 | tr -d ' \n')"
    echo "  actual:   $(od -An -v -tx1 "$actual" 2>/dev/null | tr -d ' \n')"
  fi
}
check_status() {  # name, expected, actual; false when they differ
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAILED: $1: exit status $3, expected $2"; return 1; fi
}
run() {  # runs kalmur.exe in the current directory; stdout to out.txt, stderr to err.txt, status
  wine "$exe" "$@" > "$scratch/out.txt" 2> "$scratch/err.txt"  # to $status
  status=$?
}

banner='*** KALMUR Version 1.2 *** \r\r\n\r\n'
report() {  # count, output name: the rest of a complete run's output
  printf '%s' "\r\r\nLesen, Steuerdatei erstellen\r\nSortieren\r\nSortierte Datei schreiben\r\nAnzahl sortierter Text-Einheiten: \r\n$1\r\nAusgabedatei: \r\n$2\r\n"
}

cd "$scratch/drive"

# Usage and a missing input.
run
check "usage text" "${banner}Zuwenig Angaben\r\r\nDer Aufruf von KALMUR erfolgt:\r\r\nKALMUR <dateiname> <endekennung> <feldkennung>\r\n" "$scratch/out.txt"
check_status "usage status" 2 "$status"
run fehlt.txt '##'
check "input not found" "${banner}Datei nicht gefunden\r\n" "$scratch/out.txt"

# Help and version: the banner first, status 0.
banner_length=$(printf "$banner" | wc -c)
run --help
check_status "--help status" 0 "$status"
check "--help begins with the banner" "$banner" <(head -c "$banner_length" "$scratch/out.txt")
cp "$scratch/out.txt" "$scratch/help.txt"
run '/?'
check_status "/? status" 0 "$status"
check "/? begins with the banner" "$banner" <(head -c "$banner_length" "$scratch/out.txt")
if cmp -s "$scratch/help.txt" "$scratch/out.txt"; then passed=$((passed + 1)); else
  failed=$((failed + 1)); echo "FAILED: /? prints what --help prints"; fi
run --version
check "--version output" "$banner" "$scratch/out.txt"
check_status "--version status" 0 "$status"

# Devices are never opened as input: NUL, CON and the other device names are not found.
for device in NUL CON nul CON.txt COM1 'texte\NUL'; do
  run "$device" '##'
  check "device $device not found" "${banner}Datei nicht gefunden\r\n" "$scratch/out.txt"
  check_status "device $device status" 2 "$status" || cat "$scratch/err.txt"
done

# A write-protected input (read-only attribute) is not found and stays as it is.
printf 'k##j##' > geschuetzt.txt
chmod a-w geschuetzt.txt
run geschuetzt.txt '##'
check "read-only input not found" "${banner}Datei nicht gefunden\r\n" "$scratch/out.txt"
check_status "read-only input status" 2 "$status"
check "read-only input unchanged" 'k##j##' geschuetzt.txt
check "no output for a read-only input" '' <(ls | grep -i '^geschuetzt\.srt$\|\.tmp$\|^kalmur\.ctl$')
rm -f geschuetzt.txt

# A complete run: an address list with CR LF line ends, by Name:.
printf 'Name: Meier\r\nOrt: Bonn\r\n\r\nName: abel\r\nOrt: Xanten\r\n\r\nName: \x99zdemir\r\n' > adressen.txt
run adressen.txt '\r\n\r\n' 'Name:'
check "complete run output" "${banner}$(report 3 ADRESSEN.SRT)" "$scratch/out.txt"
check_status "complete run status" 0 "$status"
check "sorted file" 'Name: abel\r\nOrt: Xanten\r\n\r\nName: Meier\r\nOrt: Bonn\r\n\r\nName: \x99zdemir\r\n\r\n' ADRESSEN.SRT
check "input with the appended marker" 'Name: Meier\r\nOrt: Bonn\r\n\r\nName: abel\r\nOrt: Xanten\r\n\r\nName: \x99zdemir\r\n\r\n\r\n' adressen.txt
check "control file size" "$(printf '%*s' 192 '' | sed 's/ /x/g')" <(head -c 192 KALMUR.CTL | tr '\000-\377' 'x')

# The finished output replaces an earlier, longer one.
printf '%09000d' 0 > ADRESSEN.SRT
run adressen.txt '\r\n\r\n' 'Name:'
check "replaced output" 'Name: abel\r\nOrt: Xanten\r\n\r\nName: Meier\r\nOrt: Bonn\r\n\r\nName: \x99zdemir\r\n\r\n' ADRESSEN.SRT
check "no temporary file left" 'ADRESSEN.SRT\nKALMUR.CTL\nadressen.txt\ntexte\n' <(ls)

# Drive letter and backslashes: the whole name is upper-cased, the output lies beside the input.
printf 'b##a##' > texte/brief.txt
run 'A:\TEXTE\brief.txt' '##'
check "drive letter output name" "${banner}$(report 2 'A:\\TEXTE\\BRIEF.SRT')" "$scratch/out.txt"
check "drive letter output file" 'a##b##' texte/BRIEF.SRT
printf 'd##c##' > texte/alt.txt
run 'A:texte\alt.txt' '##'
check "drive-relative name" 'c##d##' texte/ALT.SRT
mkdir -p alt.dir
printf 'f##e##' > alt.dir/brief.txt
run 'alt.dir\brief.txt' '##'
check "cut at the first dot of the last element" "${banner}$(report 2 'ALT.DIR\\BRIEF.SRT')" "$scratch/out.txt"
check "cut at the first dot: output beside the input" 'e##f##' alt.dir/BRIEF.SRT

# Names outside the ANSI code page: the file named is the file changed, never its best-fit twin
# (l.txt for ł.txt); names print in code page 437, '?' for each character that it lacks.
mkdir unicode && cd unicode
while IFS='|' read -r input twin output shown; do
  printf 'b##a##' > "$input"
  [ -n "$twin" ] && printf 'twin' > "$twin"
  run "$input" '##'
  check "name $input: report" "${banner}$(report 2 "$shown")" "$scratch/out.txt"
  check "name $input: the named file sorted" 'a##b##' "$output"
  check "name $input: the named file got the marker only" 'b##a##' "$input"
  [ -n "$twin" ] && check "name $input: its twin untouched" 'twin' "$twin"
  check "name $input: nothing else made" "$(printf '%s\n' "$input" "$output" KALMUR.CTL $twin | sort)\n" <(ls | sort)
  rm -f ./*
done <<'ROWS'
ł.txt|l.txt|ł.SRT|?.SRT
äpfel.txt|apfel.txt|äPFEL.SRT|\x84PFEL.SRT
😀.txt||😀.SRT|?.SRT
ΣΩ.txt||ΣΩ.SRT|\xe4\xea.SRT
€ ł.txt||€ ł.SRT|? ?.SRT
ROWS
run 'fehlt-ł.txt' '##'
check "missing name: the reason line in code page 437" 'kalmur: fehlt-?.txt: File not found\r\n' "$scratch/err.txt"
# Markers keep the bytes of the ANSI code page; one with a character that it lacks is refused with
# the usage text before anything changes.
printf 'b\xe4a\xe4' > umlaut.txt
run umlaut.txt 'ä'
check "marker ä: its Windows-1252 byte" 'a\xe4b\xe4' UMLAUT.SRT
printf 'b\x80a' > euro.txt
run euro.txt '€'
check "marker €: its Windows-1252 byte" 'a\x80b\x80' EURO.SRT
mkdir best && cd best
printf 'blal' > best.txt
for marker in 'ł' 'xł' '😀'; do
  run best.txt "$marker"
  check "marker $marker refused with the usage text" "${banner}Zuwenig Angaben\r\r\nDer Aufruf von KALMUR erfolgt:\r\r\nKALMUR <dateiname> <endekennung> <feldkennung>\r\n" "$scratch/out.txt"
  check_status "marker $marker status" 2 "$status"
  run best.txt '\n' "$marker"
  check_status "field marker $marker status" 2 "$status"
  check "marker $marker: input untouched, nothing made" 'blal best.txt\n' <(printf '%s ' "$(cat best.txt)"; ls)
done
cd ../.. && rm -rf unicode

# Names ignore case: brief.srt is its own output BRIEF.SRT, and kalmur.ctl is the control file.
printf 'y##x##' > texte/brief.srt
rm -f texte/BRIEF.SRT
run 'texte\brief.srt' '##'
check "same-file refusal" "${banner}Eingabedatei und Ausgabedatei sind dieselbe Datei: TEXTE\\\\BRIEF.SRT\r\n" "$scratch/out.txt"
check_status "same-file refusal status" 2 "$status"
check "refused input untouched" 'y##x##' texte/brief.srt
printf 'earlier' > KALMUR.CTL
run kalmur.ctl '##'
check "control file refusal" "${banner}Eingabedatei ist die Steuerdatei: KALMUR.CTL\r\n" "$scratch/out.txt"
check "control file untouched" 'earlier' KALMUR.CTL

# An output name that is a directory: no partial output, no temporary file, status 2.
mkdir -p ZIEL.SRT
printf 'h##g##' > ziel.txt
run ziel.txt '##'
check_status "output is a directory" 2 "$status"
check "no temporary file after a failed output" '' <(ls ZIEL.SRT; ls | grep -i '\.tmp$')

# Trailing Ctrl-Z bytes are not data; the unit limit gives status 1.
printf 'B\r\nA\x1a\x1a' > dos.txt
run dos.txt '\r\n'
check "Ctrl-Z padded input" 'A\r\nB\r\n' DOS.SRT
check "Ctrl-Z replaced by the marker" 'B\r\nA\r\n' dos.txt
for i in $(seq 1000 1961); do printf 'u%d\n' "$i"; done > viele.txt
run viele.txt '\n'
check_status "unit limit status" 1 "$status"

# Beyond the limits: all 962 units, one of them larger than the read window; the merge storage
# is gone after the run.
{ for i in $(seq 1000 1960); do printf 'u%d\n' "$i"; done; printf 'a'; head -c 70000 /dev/zero | tr '\0' 'x'; printf '\n'; } > gross.txt
run --no-limits gross.txt '\n'
check_status "beyond the limits status" 0 "$status"
check "beyond the limits output" "$(printf 'a'; head -c 70000 /dev/zero | tr '\0' 'x'; printf '\\n'; for i in $(seq 1000 1960); do printf 'u%d\\n' "$i"; done)" GROSS.SRT
check "no merge storage left" '' <(ls | grep -i '\.mrg$')
run --no-such-option gross.txt '\n'
check_status "unknown option status" 2 "$status"
run -- --no-limits '\n'
check_status "-- before a file name that begins with --" 2 "$status"
check "-- before a file name: that file is looked for" "${banner}Datei nicht gefunden\r\n" "$scratch/out.txt"

# Long paths: every step of a run goes through \\?\ paths, beyond MAX_PATH (260 characters).
element=$(printf 'e%.0s' $(seq 1 60))
deep="lang\\$element\\$element\\$element\\$element\\$element"
mkdir -p "lang/$element/$element/$element/$element/$element"
unix_deep=${deep//\\//}
printf 'b##a##' > "$unix_deep/in.txt"
run "$deep\\in.txt" '##'
shown_deep=${deep^^}
check "input of ${#deep} + 7 characters: report" "${banner}$(report 2 "${shown_deep//\\/\\\\}\\\\IN.SRT")" "$scratch/out.txt"
check "input of ${#deep} + 7 characters: output" 'a##b##' "$unix_deep/IN.SRT"
printf 'd##c##' > "$unix_deep/in.txt"
run "\\\\?\\A:\\$deep\\in.txt" '##'
check "the same input as \\\\?\\A:\\...: output" 'c##d##' "$unix_deep/IN.SRT"
rm -rf lang KALMUR.CTL
# Input 250, output 254, temporary name 261 characters: the unfinished output is made.
mkdir -p "kurz/$(printf 'k%.0s' $(seq 1 200))"
short_deep="kurz\\$(printf 'k%.0s' $(seq 1 200))"
stem=$(printf 's%.0s' $(seq 1 $((250 - ${#short_deep} - 1 - 4))))
printf 'b##a##' > "kurz/$(printf 'k%.0s' $(seq 1 200))/$stem.txt"
run "$short_deep\\$stem.txt" '##'
check_status "input of 250 characters: status" 0 "$status"
check "input of 250 characters: output" 'a##b##' "kurz/$(printf 'k%.0s' $(seq 1 200))/${stem^^}.SRT"
rm -rf kurz KALMUR.CTL
# A directory whose unfinished output's name would be too long for the system's paths (here
# Linux's 4095 bytes, behind wine, which reaches drive A: through the prefix's dosdevices) is known
# unfit before KALMUR.CTL is made: the input a and the output A.SRT fit, KM000000.TMP does not.
drive_path=$WINEPREFIX/dosdevices/a:/
room=$((4086 - ${#drive_path}))
fit=''
while [ $((${#fit} + 201)) -le "$room" ]; do fit+="$(printf 'f%.0s' $(seq 1 200))/"; done
fit+=$(printf 'g%.0s' $(seq 1 $((room - ${#fit}))))
mkdir -p "$fit"
printf 'b##a' > "$fit/a"
rm -f KALMUR.CTL
run "${fit//\//\\}\\a" '##'
check_status "directory unfit for the unfinished output: status" 2 "$status"
check "directory unfit: refused before any change" "${banner}Ausgabedatei kann nicht angelegt werden: ${fit^^}/A.SRT\r\n" <(tr '\\' / < "$scratch/out.txt")
check "directory unfit: input without the marker, no control file" 'b##a\n' <(cat "$fit/a"; echo; ls | grep -i '^kalmur\.ctl$')
rm -rf "${fit%%/*}"

# The system drops a name's trailing spaces when it opens it, and so does the output's stem.
mkdir spaces && cd spaces
while IFS='|' read -r given file output; do
  printf 'b##a##' > "$file"
  run "$given" '##'
  check "input named '$given': report" "${banner}$(report 2 "$output")" "$scratch/out.txt"
  check "input named '$given': output" 'a##b##' "$output"
  rm -f ./*
done <<'ROWS'
DATA |DATA|DATA.SRT
DATA  .txt|DATA  .txt|DATA.SRT
a b .txt|a b .txt|A B.SRT
ROWS
cd .. && rm -rf spaces

# Standard output or standard error that a Unix shell's redirection leads into the input or
# KALMUR.CTL: wine's handle of such a descriptor tells its file number but not its volume, and the
# report is refused all the same, before anything is written. (Where nothing tells the file, the
# stream counts as the input: wine shows no such handle.)
mkdir streams && cd streams
printf 'b##a##' > in.txt
wine "$exe" in.txt '##' >> in.txt 2> "$scratch/err.txt"
check_status "standard output into the input: status" 2 "$?"
check "standard output into the input: refused" 'kalmur: in.txt: Standardausgabe f\x81hrt in diese Datei des Laufs\r\n' "$scratch/err.txt"
check "standard output into the input: input unchanged" 'b##a##' in.txt
printf 'control' > KALMUR.CTL
wine "$exe" in.txt '##' >> KALMUR.CTL 2> "$scratch/err.txt"
check_status "standard output into KALMUR.CTL: status" 2 "$?"
check "standard output into KALMUR.CTL: refused" 'kalmur: KALMUR.CTL: Standardausgabe f\x81hrt in diese Datei des Laufs\r\n' "$scratch/err.txt"
check "standard output into KALMUR.CTL: unchanged" 'control' KALMUR.CTL
wine "$exe" in.txt '##' > "$scratch/out.txt" 2>> in.txt
check_status "standard error into the input: status" 2 "$?"
check "standard error into the input: refused" "${banner}Standardfehlerausgabe f\x81hrt in eine Datei des Laufs: in.txt\r\n" "$scratch/out.txt"
check "standard error into the input: input unchanged" 'b##a##' in.txt
check "no output after the refusals" 'KALMUR.CTL\nin.txt\n' <(ls)
cd .. && rm -rf streams

# An earlier output that another program holds open, whatever it shares, is refused before
# anything changes: the input gets no end marker, KALMUR.CTL stays as it was.
mkdir held && cd held
for sharing in r rw rwd; do
  printf 'b##a' > in.txt
  printf 'earlier' > IN.SRT
  printf 'control' > KALMUR.CTL
  rm -f "$scratch/hold.txt"
  wine "$fault_exe" "hold:$sharing" IN.SRT > /dev/null 2> "$scratch/hold.txt" &
  holder=$!
  for ((tries = 0; tries < 100; tries++)); do
    grep -q holding "$scratch/hold.txt" && break
    sleep 0.1
  done
  run in.txt '##'
  { kill -KILL "$holder"; wait "$holder"; } 2> /dev/null
  check "held ($sharing) earlier output: refused" "${banner}Ausgabedatei kann nicht angelegt werden: IN.SRT\r\n" "$scratch/out.txt"
  check "held ($sharing) earlier output: the reason" 'kalmur: IN.SRT: von einem anderen Programm ge\x94ffnet\r\n' "$scratch/err.txt"
  check_status "held ($sharing) earlier output: status" 2 "$status"
  check "held ($sharing) earlier output: nothing changed" 'b##a earlier control\n' <(printf '%s %s %s\n' "$(cat in.txt)" "$(cat IN.SRT)" "$(cat KALMUR.CTL)")
  check "held ($sharing) earlier output: nothing made" 'IN.SRT\nKALMUR.CTL\nin.txt\n' <(ls)
done
# Once nobody holds it, the same run replaces it.
run in.txt '##'
check "earlier output no longer held: replaced" 'a##b##' IN.SRT
cd .. && rm -rf held

# A run that stops, or whose process ends from outside or by a crash of its own, leaves nothing of
# its own behind, right after the process has ended: the unfinished output is marked for deletion
# from the moment it exists and goes with its last handle, and the stop path closes it rather than
# leave a deleted name to the end of the process. The earlier output stays as it was until the
# rename. The chosen points are seam operations of a run beyond the limits (merge storage,
# unfinished output) and of one within them: the first ones from the unfinished output's creation
# on, every seventh while it is written, and the last ones, from its close to the rename.
mkdir ends && cd ends
leftovers() {  # the run's own files in the current directory, one a line
  ls | grep -i '\.tmp$\|\.mrg$'
}
# A process that ends without closing its files leaves their deletion to the wineserver, which
# may come to it a moment after the process has ended (on Windows itself the handles go before
# the process counts as ended): after a forced end the files must be gone within a second. A stop
# and a crash close them in the run itself (the stop path, the unhandled-exception filter).
leftovers_after_end() {
  local tries
  for ((tries = 0; tries < 20; tries++)); do
    [ -z "$(leftovers)" ] && return
    sleep 0.05
  done
  leftovers
}
fault_run() {  # mode, kalmur's arguments...: runs kalmur_fault.exe; status to $status
  wine "$fault_exe" "$@" > "$scratch/out.txt" 2>/dev/null
  status=$?
}
{ for i in $(seq 1000 1900); do printf 'u%d\n' "$i"; done; } > ends.txt
wine "$exe" ends.txt '\n' > /dev/null 2>&1
cp ENDS.SRT "$scratch/ends.srt"
# The seam operations of a complete run of ends.txt (with the option given) into trace.txt, with
# the number of the unfinished output's creation (the second; the first is the control file's) in
# $first_create and their count in $operations; false, counted as a failure, when the trace run
# failed or holds no such creation, so that the points below are never skipped unseen.
trace_run() {
  first_create=
  operations=0
  wine "$fault_exe" trace "$1" ends.txt '\n' 2>&1 > "$scratch/trace-out.txt" |
    tr -d '\r' > "$scratch/trace.txt"
  if ! check_status "trace of a run with $1" 0 "${PIPESTATUS[0]}"; then
    # What the run said and the trace's end, so that a failure here shows its cause.
    tr -d '\r' < "$scratch/trace-out.txt" | tail -5
    tail -5 "$scratch/trace.txt"
    return 1
  fi
  operations=$(wc -l < "$scratch/trace.txt")
  first_create=$(grep -n '^create$' "$scratch/trace.txt" | sed -n '2s/:.*//p')
  if [ -z "$first_create" ] || [ "$operations" -lt 20 ]; then
    failed=$((failed + 1)); echo "FAILED: trace of a run with $1: $operations operations"; return 1
  fi
}
for limits in --no-limits --; do
  trace_run "$limits" || continue
  for ((k = first_create; k <= operations; k++)); do
    ((k < first_create + 4 || k > operations - 8 || k % 7 == 0)) || continue
    for mode in "$k" "end:$k" "crash:$k"; do
      printf 'earlier' > ENDS.SRT
      fault_run "$mode" "$limits" ends.txt '\n'
      if [[ $mode != end:* ]]; then
        check "$limits $mode: nothing left" '' <(leftovers)
      else
        check "$limits $mode: nothing left" '' <(leftovers_after_end)
      fi
      if ! cmp -s ENDS.SRT "$scratch/ends.srt"; then
        check "$limits $mode: the earlier output as it was" 'earlier' ENDS.SRT
      fi
    done
  done
done
# A unit of 61441 bytes after a short unit: the stop removes the unfinished output at once.
{ printf 'kurz\n'; head -c 61441 /dev/zero | tr '\0' 'x'; printf '\n'; } > lang.txt
for try in 1 2 3 4 5; do
  run lang.txt '\n'
  check "unit too large, try $try: nothing left" '' <(leftovers)
done
# Ended from outside while it writes: by TerminateProcess from another process, and by a kill of
# the process that wine runs it in.
# A run that waits forever: one that never says it waits is killed, and counts as a failure.
wait_run() {  # operation: starts a run beyond the limits that waits before it; its id to $waiting
  rm -f "$scratch/wait.txt"
  waiting=
  wine "$fault_exe" "wait:$1" --no-limits ends.txt '\n' > /dev/null 2> "$scratch/wait.txt" &
  waiter=$!
  for ((tries = 0; tries < 100; tries++)); do
    waiting=$(sed -n 's/^waiting //p' "$scratch/wait.txt")
    [ -n "$waiting" ] && return
    sleep 0.1
  done
  { kill -KILL "$waiter"; wait "$waiter"; } 2> /dev/null
  failed=$((failed + 1)); echo "FAILED: the run waiting at $1 never said so"; return 1
}
write_at=
if trace_run --no-limits; then
  # The second write is the output's, behind the control file's records.
  write_at=$(grep -n '^write$' "$scratch/trace.txt" | sed -n '2s/:.*//p')
  [ -n "$write_at" ] || { failed=$((failed + 1)); echo "FAILED: no second write in the trace"; }
fi
printf 'earlier' > ENDS.SRT
# Two operations after the unfinished output's creation, the merge storage is there too.
for k in ${first_create:+"$((first_create + 2))"} ${write_at:+"$write_at"}; do
  wait_run "$k" || continue
  check "waiting at $k: its files are there meanwhile" '2\n' <(leftovers | wc -l)
  wine "$fault_exe" "terminate:$waiting" > /dev/null 2>&1
  wait "$waiter"
  check "TerminateProcess at $k: nothing left" '' <(leftovers_after_end)
  wait_run "$k" || continue
  # The background job is the process itself: the wine loader replaces itself with it.
  { kill -KILL "$waiter"; wait "$waiter"; } 2> /dev/null
  check "kill at $k: nothing left" '' <(leftovers_after_end)
done
check "the earlier output after the forced ends" 'earlier' ENDS.SRT
cd .. && rm -rf ends

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
