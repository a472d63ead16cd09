#!/usr/bin/env python3
"""Writes case_keys.inc: make_case_keys.py UNICODE_DATA_DIR > tools/pack/case_keys.inc

Windows holds one name for all spellings that its upcase table makes equal. The key of a code
point is its simple case folding after its simple uppercase mapping, so that two names are one
when either mapping makes them so: a few more than NTFS merges (the Kelvin sign and k), never
fewer (the dotless i and I are one to NTFS, not to case folding alone).

The data is Debian's unicode-data (UNICODE_DATA_DIR=/usr/share/unicode): CaseFolding.txt, its
common and simple entries, and UnicodeData.txt's simple uppercase field. Runs of code points
whose keys are the same distance away, one or two apart, become one line, sorted by the first;
the packer takes the last run that starts at or below a code point."""
import os
import sys

data = sys.argv[1]


def lines(name):
    with open(os.path.join(data, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


with open(os.path.join(data, "CaseFolding.txt"), encoding="utf-8") as f:
    version = f.readline().strip("# \n")
fold = {int(f[0], 16): int(f[2], 16) for f in lines("CaseFolding.txt") if f[1] in ("C", "S")}
upper = {int(f[0], 16): int(f[12], 16) for f in lines("UnicodeData.txt") if f[12]}


def key(c):
    u = upper.get(c, c)
    return fold.get(u, u)


runs = []  # [first, last, step, delta]
for c in range(0x110000):
    k = key(c)
    if k == c:
        continue
    if runs:
        first, last, step, delta = runs[-1]
        if k - c == delta and (c - last == step or (first == last and c - last in (1, 2))):
            runs[-1] = [first, c, c - last, delta]
            continue
    runs.append([c, c, 1, k - c])


def lookup(c):
    found = None
    for run in runs:
        if run[0] > c:
            break
        found = run
    if found and c <= found[1] and (c - found[0]) % found[2] == 0:
        return c + found[3]
    return c


# The lookup the packer makes gives every key back.
assert all(lookup(c) == key(c) for c in range(0x110000))

print(f"// Made by make_case_keys.py from {version}; do not edit. Unicode's data, under")
print("// the licence in packaging/copyright.")
print("// {first, last, step, delta}: first, first + step, ... last have the key c + delta.")
for first, last, step, delta in runs:
    print(f"{{0x{first:04X}, 0x{last:04X}, {step}, {delta}}},")
