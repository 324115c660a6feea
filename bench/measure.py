"""Times whole runs of kalmur against `cat input > output`, alternately, and reports the median
times, the median ratio and kalmur's peak resident memory (getrusage of the child).

    measure.py KALMUR_BINARY DIRECTORY RUNS
"""

import os
import resource
import statistics
import subprocess
import sys
import time

binary, directory, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(directory)

CASES = [
    ("(a) 960 units of 61440 bytes", "max.txt", ["\\r\\n\\r\\n"]),
    ("(b) 900 address entries by Name:", "adressen.txt", ["\\r\\n\\r\\n", "Name:"]),
    ("(c) Debian package status by Package:", "status", ["\\n\\n", "Package: "]),
]


def timed(command, stdout):
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run(command, stdout=stdout, check=False)
    return time.perf_counter() - start


def peak_kib(command):
    """Peak resident set of one run, in KiB, measured in a fresh process of its own."""
    probe = ("import resource,subprocess,sys;"
             "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL);"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run([sys.executable, "-c", probe] + command,
                              capture_output=True, text=True).stdout)


print("%-40s %10s %10s %7s %10s" % ("input", "kalmur ms", "cat ms", "ratio", "peak KiB"))
for name, file, markers in CASES:
    if not os.path.exists(file):
        print("%-40s skipped: no such input" % name)
        continue
    # One run first, so that the input holds its end marker and every timed run does the same work.
    subprocess.run([binary, file] + markers, stdout=subprocess.DEVNULL, check=False)
    ours, floor, ratios = [], [], []
    for _ in range(runs):
        t_ours = timed([binary, file] + markers, subprocess.DEVNULL)
        with open("copy.out", "wb") as out:
            t_floor = timed(["cat", file], out)
        ours.append(t_ours)
        floor.append(t_floor)
        ratios.append(t_ours / t_floor)
    print("%-40s %10.1f %10.1f %7.2f %10d" % (
        name, 1000 * statistics.median(ours), 1000 * statistics.median(floor),
        statistics.median(ratios), peak_kib([binary, file] + markers)))

print("%-40s %10s %10s %7s %10d" % ("empty input (memory baseline)", "", "", "",
                                    peak_kib([binary, "empty.txt", "\\r\\n"])))
