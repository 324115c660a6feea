"""Times whole runs of kalmur against `cat input > output`, alternately, and reports the median
times, the median ratio and kalmur's peak resident memory.

    measure.py KALMUR_BINARY DIRECTORY RUNS

Two situations are timed. "replacing": the output from the previous run is there, as when a user
sorts the same file again; kalmur puts its new output in place by a rename, cat truncates the old
output when it opens it (inside the timed region, as the shell would). "fresh": no output exists
before the run. A third command, `dd bs=61440`, copies the input by one read and one write per
61440-byte block through user space, the block size of kalmur's own copy: GNU cat copies in the
kernel instead.
"""

import os
import statistics
import subprocess
import sys
import time

binary, directory, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(directory)

CASES = [
    ("(a) 960 units of 61440 bytes", "max.txt", "MAX.SRT", ["\\r\\n\\r\\n"]),
    ("(b) 900 address entries by Name:", "adressen.txt", "ADRESSEN.SRT", ["\\r\\n\\r\\n", "Name:"]),
    ("(c) Debian package status by Package:", "status", "STATUS.SRT", ["\\n\\n", "Package: "]),
]


def time_kalmur(file, markers):
    start = time.perf_counter()
    subprocess.run([binary, file] + markers, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def time_cat(file):
    start = time.perf_counter()
    with open("copy.out", "wb") as out:  # truncates an old copy, as `> copy.out` does
        subprocess.run(["cat", file], stdout=out, check=True)
    return time.perf_counter() - start


def time_dd(file):
    start = time.perf_counter()
    subprocess.run(["dd", "if=" + file, "of=copy.out", "bs=61440", "status=none"], check=True)
    return time.perf_counter() - start


def remove(name):
    if os.path.exists(name):
        os.remove(name)


def peak_kib(command):
    """Peak resident set of one run, in KiB, as GNU time reports it for the process itself."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


print("%-40s %-9s %9s %7s %6s %7s %6s %9s" % ("input", "output", "kalmur ms", "cat ms", "ratio",
                                               "dd ms", "ratio", "peak KiB"))
for name, file, output, markers in CASES:
    if not os.path.exists(file):
        print("%-40s skipped: no such input" % name)
        continue
    # One run first, so that the input holds its end marker and every timed run does the same work.
    subprocess.run([binary, file] + markers, stdout=subprocess.DEVNULL, check=True)
    for situation in ("replacing", "fresh"):
        ours, floor, blocks, ratios, block_ratios = [], [], [], [], []
        for _ in range(runs):
            if situation == "fresh":
                remove(output)
            t_ours = time_kalmur(file, markers)
            if situation == "fresh":
                remove("copy.out")
            t_floor = time_cat(file)
            if situation == "fresh":
                remove("copy.out")
            t_blocks = time_dd(file)
            ours.append(t_ours)
            floor.append(t_floor)
            blocks.append(t_blocks)
            ratios.append(t_ours / t_floor)
            block_ratios.append(t_ours / t_blocks)
        print("%-40s %-9s %9.1f %7.1f %6.2f %7.1f %6.2f %9d" % (
            name, situation, 1000 * statistics.median(ours), 1000 * statistics.median(floor),
            statistics.median(ratios), 1000 * statistics.median(blocks),
            statistics.median(block_ratios), peak_kib([binary, file] + markers)))

print("%-40s %-9s %9s %7s %6s %7s %6s %9d" % ("empty input (memory baseline)", "", "", "", "",
                                               "", "", peak_kib([binary, "empty.txt", "\\r\\n"])))
