"""Generates the benchmark inputs into the directory given as the first argument.

max.txt      960 units of exactly 61440 bytes, the largest input the limits allow (about 59 MB)
adressen.txt 900 short address entries separated by an empty line, CR LF line ends, code page 437
status       a copy of the Debian package status file, when the machine has one
empty.txt    an empty file, the baseline for memory

With "large" as the second argument, also the inputs of runs beyond the limits (--no-limits):
packages     the package list of the machine's main archive (lz4 -dc of the largest
             *_main_binary-amd64_Packages.lz4 under /var/lib/apt/lists/), when there is one
units1k.txt  1 GiB of 1 KiB units separated by an empty line, keys in random order
lines.txt    10 million lines of 100 bytes, keys in random order
"""

import os
import random
import shutil
import sys

directory = sys.argv[1]
random.seed(1)

units = bytearray()
line = b"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\r\n"
for number in range(960):
    head = b"Name %08d\r\n" % random.randrange(10**8)
    body_length = 61440 - len(head) - 4
    body = (line * (body_length // len(line) + 1))[:body_length]
    units += head + body + b"\r\n\r\n"
with open(os.path.join(directory, "max.txt"), "wb") as out:
    out.write(units)

first = ["Anna", "J\u00fcrgen", "\u00d6zlem", "Hans", "Erika", "G\u00fcnter", "Bernd", "Ute"]
last = ["M\u00fcller", "Schmidt", "Wei\u00df", "\u00c4rger", "Becker", "Abel", "Zander", "Keller"]
towns = ["K\u00f6ln", "Bonn", "M\u00fcnchen", "D\u00fcsseldorf", "Xanten", "G\u00f6ttingen"]
entries = []
for number in range(900):
    entries.append("Name: %s, %s\r\nOrt: %s\r\nTelefon: %05d %06d" % (
        random.choice(last), random.choice(first), random.choice(towns),
        random.randrange(10**5), random.randrange(10**6)))
with open(os.path.join(directory, "adressen.txt"), "wb") as out:
    out.write(("\r\n\r\n".join(entries) + "\r\n\r\n").encode("cp437"))

if os.path.exists("/var/lib/dpkg/status"):
    shutil.copyfile("/var/lib/dpkg/status", os.path.join(directory, "status"))
open(os.path.join(directory, "empty.txt"), "wb").close()

if len(sys.argv) > 2 and sys.argv[2] == "large":
    import glob
    import subprocess
    lists = sorted(glob.glob("/var/lib/apt/lists/*_main_binary-amd64_Packages.lz4"),
                   key=os.path.getsize)
    if lists and shutil.which("lz4"):
        with open(os.path.join(directory, "packages"), "wb") as out:
            subprocess.run(["lz4", "-dc", lists[-1]], stdout=out, check=True)
    elif lists:
        print("(d) package list skipped: lz4 is not installed (apt-get install lz4)")
    else:
        print("(d) package list skipped: no package list (apt-get update)")
    # A unit of 1024 bytes: "KEY nnnnnnnnnn" (15 bytes), 1007 bytes of filler lines, and the
    # empty line that ends it.
    filler = (b"x" * 63 + b"\n") * 15 + b"x" * 47 + b"\n"
    with open(os.path.join(directory, "units1k.txt"), "wb") as out:
        for block in range(1024):
            chunk = bytearray()
            for _ in range(1024):
                chunk += b"KEY %010d\n" % random.randrange(10**10) + filler + b"\n"
            out.write(chunk)
    # A line of 100 bytes: a random key of 20 digits, a constant rest, LF.
    rest = b"-" * 79 + b"\n"
    with open(os.path.join(directory, "lines.txt"), "wb") as out:
        for block in range(1000):
            out.write(b"".join(b"%020d" % random.randrange(10**20) + rest for _ in range(10000)))
