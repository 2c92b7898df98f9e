#!/usr/bin/env python3
"""Writes column.erl: an 8 x 8 x 8 ERL volume (version 1.2) whose only
occupied column is (x 1, y 2), listing the run ends 2, 5, 9."""
import struct
import sys

n = 8
out = bytearray(b"ERLv1.2(c)QJX")
out += struct.pack("<i", n)
out += struct.pack("<3f", -2.0, -1.0, 0.0)
out += struct.pack("<3f", 2.0, 3.0, 4.0)
for x in range(n):
    for y in range(n):
        values = [2, 5, 9] if (x, y) == (1, 2) else []
        out += struct.pack("<H", len(values))
        for v in values:
            out += struct.pack("<HH", v, 0)  # the second word is read and ignored
with open(sys.argv[1] if len(sys.argv) > 1 else "column.erl", "wb") as f:
    f.write(out)
