"""PNG writer and reader built on zlib alone, an independent reference for
the image natives' tests.

  png_tool.py write OUT W H COLOURTYPE BYTES...   (colour type 0 grey, 2 RGB, 6 RGBA)
  png_tool.py read FILE    prints "W H COLOURTYPE" then the pixel bytes, or "bad ..."
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 6: 4}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def write(path, w, h, ctype, pixels):
    n = CHANNELS[ctype]
    rows = b"".join(b"\x00" + bytes(pixels[y * w * n:(y + 1) * w * n]) for y in range(h))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def read(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "bad signature"
    at, idat, head = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body) & 0xffffffff:
            return "bad crc"
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    w, h, depth, ctype = head[0], head[1], head[2], head[3]
    n = CHANNELS[ctype]
    raw = zlib.decompress(idat)
    stride = w * n
    out, prev = [], [0] * stride
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = list(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 255
        out += line
        prev = line
    return "%d %d %d\n%s" % (w, h, ctype, " ".join(map(str, out)))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), [int(v) for v in sys.argv[6:]])
    else:
        print(read(sys.argv[2]))
