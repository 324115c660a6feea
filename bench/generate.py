"""Generates the benchmark inputs into the directory given as the only argument.

max.txt      960 units of exactly 61440 bytes, the largest input the limits allow (about 59 MB)
adressen.txt 900 short address entries separated by an empty line, CR LF line ends, code page 437
status       a copy of the Debian package status file, when the machine has one
empty.txt    an empty file, the baseline for memory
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
