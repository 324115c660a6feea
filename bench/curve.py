"""Times kalmur --no-limits on lines of 100 bytes (keys in random order, '\\n' as the end marker)
at several input sizes, alternately with the copy written through to the disk (`dd bs=1M
conv=fdatasync`), and reports the median time per byte of each, replacing an earlier output.

    curve.py KALMUR_BINARY DIRECTORY RUNS [--writer] [--cgroup BYTES] SIZE_MB...

The inputs (SIZE_MB megabytes each) are generated in DIRECTORY and removed after their sizes are
timed; every size needs about 4.5 times its bytes of free space there (input, output, control
file and merge storage). --writer times both beside another process that writes flushed 8 GiB
files to the same disk in a loop, --cgroup BYTES both inside a memory cgroup (v1) of that limit
(see surroundings.py); the benchmark starts, stops and removes them.
"""

import contextlib
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import surroundings  # noqa: E402

binary, directory, runs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
arguments = sys.argv[4:]
beside_writer = "--writer" in arguments
cgroup_limit = None
if "--cgroup" in arguments:
    at = arguments.index("--cgroup")
    cgroup_limit = int(arguments[at + 1])
    del arguments[at:at + 2]
sizes = [int(size) for size in arguments if size != "--writer"]
os.chdir(directory)
inside = lambda command: command  # noqa: E731


def generate(megabytes):
    random.seed(megabytes)
    rest = b"-" * 79 + b"\n"
    with open("curve.txt", "wb") as out:
        for _ in range(megabytes * 100):
            out.write(b"".join(b"%020d" % random.randrange(10**20) + rest for _ in range(100)))


def timed(command, output):
    os.sync()
    start = time.perf_counter()
    with open(output, "wb") if output else open(os.devnull, "wb") as sink:
        status = subprocess.run(inside(command), stdout=sink,
                                stderr=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit("%s: exit status %d" % (" ".join(command), status))
    return time.perf_counter() - start


print("%8s %12s %12s %14s %14s %6s" % ("MB", "kalmur ms", "synced ms", "kalmur ns/B",
                                        "synced ns/B", "ratio"))
surrounding = contextlib.ExitStack()
if cgroup_limit is not None:
    print("inside a memory cgroup of %d bytes" % cgroup_limit)
    inside = surrounding.enter_context(surroundings.memory_cgroup(cgroup_limit))
for megabytes in sizes:
    generate(megabytes)
    kalmur = [binary, "--no-limits", "curve.txt", "\\n"]
    subprocess.run(kalmur, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    ours, theirs = [], []
    # The writer runs while this size is timed, not while the next one is generated.
    with surroundings.concurrent_writer(".") if beside_writer else contextlib.nullcontext():
        for _ in range(runs):
            ours.append(timed(kalmur, None))
            theirs.append(timed(["dd", "if=curve.txt", "of=copy.out", "bs=1M", "conv=fdatasync",
                                 "status=none"], None))
    size = os.path.getsize("curve.txt")
    ours_ms, theirs_ms = 1000 * statistics.median(ours), 1000 * statistics.median(theirs)
    print("%8d %12.1f %12.1f %14.2f %14.2f %6.2f" % (
        megabytes, ours_ms, theirs_ms, 1e6 * ours_ms / size, 1e6 * theirs_ms / size,
        ours_ms / theirs_ms), flush=True)
    for name in ("curve.txt", "CURVE.SRT", "copy.out", "KALMUR.CTL"):
        if os.path.exists(name):
            os.remove(name)
surrounding.close()
