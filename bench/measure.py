"""Times whole runs of kalmur against other commands that read the same input and write an output
file, alternately, and reports median times, the median ratio and kalmur's peak resident memory.

    measure.py KALMUR_BINARY DIRECTORY RUNS [CASES] [--writer] [--cgroup BYTES]

CASES, when given, are the letters of the inputs to time (for example "abc" or "def"); without it
(or with ""), every input that the directory holds. --writer times every command beside another
process that writes flushed 8 GiB files to the same disk in a loop (`dd conv=fdatasync`), which the
benchmark starts and stops; --cgroup BYTES runs every timed command inside a memory cgroup (v1) of
that limit, which the benchmark makes and removes (root only).

Every command runs as `sh -c 'exec COMMAND > OUTPUT'`, so each side pays one shell start and the
opening of its output file. Two situations are timed. "replacing": the output of the previous run
is there, as when a user sorts the same file again; kalmur puts its new output in place by a
rename, the others truncate the old output when the shell opens it, so both sides pay for the old
file's teardown inside the timed region. "fresh": no output exists before the run (it is removed
outside the timed region). Before every timed command the file system is synced, so that no run
pays for the writeback of an earlier one.

The commands compared: `cat` (GNU cat copies inside the kernel: the floor for one read and one
write of the same bytes); the same copy written through to the disk before it ends, as kalmur
writes its output through before it puts it in place (`dd bs=1M conv=fdatasync`, "synced copy");
for the Debian package files `sort-dctrl -k Package` from Debian's dctrl-tools, a sorter of
exactly such files (`apt-get install dctrl-tools`; skipped when missing); and for the 10 million
lines `LC_ALL=C sort -s -S 160M` (a stable sort by bytes in as much memory as kalmur may take) and
plain `LC_ALL=C sort -s` (as much memory as it likes). Beyond the limits the sorters' outputs are
flushed to the disk before they end (`... > out && sync out`, `sort -o out && sync out`), as
kalmur's is, and kalmur's output is compared with each sorter's, byte for byte.
"""

import contextlib
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import surroundings  # noqa: E402

binary, directory, runs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
selected = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
flags = sys.argv[5:]
beside_writer = "--writer" in flags
cgroup_limit = int(flags[flags.index("--cgroup") + 1]) if "--cgroup" in flags else None
os.chdir(directory)

# name, input, output, markers, options before the input name, peers (name, shell command that
# writes the output itself, output).
CASES = [
    ("(a) 960 units of 61440 bytes", "max.txt", "MAX.SRT", ["\\r\\n\\r\\n"], [], []),
    ("(b) 900 address entries by Name:", "adressen.txt", "ADRESSEN.SRT", ["\\r\\n\\r\\n", "Name:"], [],
     []),
    ("(c) Debian package status by Package:", "status", "STATUS.SRT", ["\\n\\n", "Package: "], [],
     [("sort-dctrl", "exec sort-dctrl -k Package status > sorted.out", "sorted.out")]),
    ("(c') Debian package status, --no-limits", "status", "STATUS.SRT", ["\\n\\n", "Package: "],
     ["--no-limits"],
     [("sort-dctrl", "sort-dctrl -k Package status > sorted.out && sync sorted.out",
       "sorted.out")]),
    ("(d) package list by Package:, --no-limits", "packages", "PACKAGES.SRT",
     ["\\n\\n", "Package: "], ["--no-limits"],
     [("sort-dctrl", "sort-dctrl -k Package packages > sorted.out && sync sorted.out",
       "sorted.out")]),
    ("(e) 1 GiB of 1 KiB units, --no-limits", "units1k.txt", "UNITS1K.SRT", ["\\n\\n"],
     ["--no-limits"], []),
    ("(f) 10 million lines of 100 bytes, --no-limits", "lines.txt", "LINES.SRT", ["\\n"],
     ["--no-limits"],
     [("sort -s -S 160M",
       "LC_ALL=C sort -s -S 160M -o sorted.out lines.txt && sync sorted.out", "sorted.out"),
      ("sort -s", "LC_ALL=C sort -s -o sorted.out lines.txt && sync sorted.out", "sorted.out")]),
]


def quoted(word):
    return "'" + word.replace("'", "'\\''") + "'"


def shell(command, output):
    return ["sh", "-c", "exec %s > %s" % (command, output)]


# Every timed command runs through this: inside the memory cgroup where one is asked for.
inside = lambda command: command  # noqa: E731


def kalmur_command(file, markers, options):
    # kalmur writes its own output file; its report and its hints go to /dev/null.
    return shell(" ".join(quoted(word) for word in [binary] + options + [file] + markers),
                 "/dev/null 2>/dev/null")


def timed(command):
    # Earlier runs' writes go to disk first, so that their writeback does not fall into this run.
    os.sync()
    start = time.perf_counter()
    status = subprocess.run(inside(command)).returncode
    elapsed = time.perf_counter() - start
    # kalmur's status 1: a status file of more than 960 packages within the limits.
    if status not in (0, 1):
        sys.exit("%s: exit status %d" % (" ".join(command), status))
    return elapsed


def remove(name):
    if os.path.exists(name):
        os.remove(name)


def peak_kib(command):
    """Peak resident set of one run, in KiB, as GNU time reports it for the process itself."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def compare(name, file, output, markers, options, other, other_output, other_name):
    """other: the other side's command list."""
    for situation in ("fresh", "replacing"):
        ours, theirs, ratios = [], [], []
        for _ in range(runs):
            if situation == "fresh":
                remove(output)
            t_ours = timed(kalmur_command(file, markers, options))
            if situation == "fresh":
                remove(other_output)
            t_theirs = timed(other)
            ours.append(t_ours)
            theirs.append(t_theirs)
            ratios.append(t_ours / t_theirs)
        print("%-40s %-15s %-9s %9.1f %9.1f %6.2f" % (
            name, other_name, situation, 1000 * statistics.median(ours),
            1000 * statistics.median(theirs), statistics.median(ratios)))


print("%-40s %-15s %-9s %9s %9s %6s" % ("input", "against", "output", "kalmur ms", "other ms",
                                         "ratio"))
if beside_writer:
    print("every command timed beside a concurrent writer (dd of flushed 8 GiB files in a loop)")
if cgroup_limit is not None:
    print("every command timed inside a memory cgroup of %d bytes" % cgroup_limit)
surrounding = contextlib.ExitStack()
if beside_writer:
    surrounding.enter_context(surroundings.concurrent_writer("."))
if cgroup_limit is not None:
    inside = surrounding.enter_context(surroundings.memory_cgroup(cgroup_limit))
for name, file, output, markers, options, peers in CASES:
    if selected is not None and name[1] not in selected:
        continue
    if not os.path.exists(file):
        print("%-40s skipped: no such input" % name)
        continue
    # One run first, so that the input holds its end marker and every timed run does the same work;
    # status 1 is a status file of more than 960 packages within the limits.
    first = subprocess.run([binary] + options + [file] + markers, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    if first.returncode not in (0, 1):
        sys.exit("kalmur failed on %s, status %d: %s" % (
            file, first.returncode, first.stderr.decode("cp437", "replace")))
    compare(name, file, output, markers, options, shell("cat " + quoted(file), "copy.out"),
            "copy.out", "cat")
    compare(name, file, output, markers, options,
            shell("dd if=%s bs=1M conv=fdatasync status=none" % quoted(file), "copy.out"),
            "copy.out", "synced")
    for peer_name, peer_command, peer_output in peers:
        if shutil.which(peer_name.split()[0]) is None:
            print("%-40s %s: not installed (apt-get install dctrl-tools)" % (name, peer_name))
            continue
        compare(name, file, output, markers, options, ["sh", "-c", peer_command], peer_output,
                peer_name)
        # Beyond the limits every unit is in the output, as in the peer's.
        if options:
            same = filecmp.cmp(output, peer_output, shallow=False)
            print("%-40s output byte for byte that of %s: %s" % (name, peer_name,
                                                                 "yes" if same else "NO"))
        remove(peer_output)
    print("%-40s peak resident memory of kalmur: %d KiB" % (
        name, peak_kib([binary] + options + [file] + markers)))
    remove(output)
    remove("copy.out")

print("%-40s peak resident memory of kalmur: %d KiB" % (
    "empty input (memory baseline)", peak_kib([binary, "empty.txt", "\\r\\n"])))
surrounding.close()
