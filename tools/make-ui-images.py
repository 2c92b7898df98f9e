#!/usr/bin/env python3
"""Draws the dialogs' built-in images (file icons, key cap, button) and writes
them as RGBA PNGs into ui/data/. Run from the project root; the PNGs are
committed, so this runs only when a picture changes."""
import math
import struct
import sys
import zlib


def png(path, w, h, pixels):
    raw = b"".join(b"\0" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.p = [0] * (w * h * 4)

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.p[i:i + 4] = list(c) + [255] * (4 - len(c))

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def poly(self, pts, c):
        for y in range(self.h):
            for x in range(self.w):
                if inside(pts, x + 0.5, y + 0.5):
                    self.put(x, y, c)


def inside(pts, x, y):
    n, hit = len(pts), False
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def shade(c, f):
    return tuple(min(255, int(v * f)) for v in c)


def cube(c):
    k = Canvas(16, 16)
    k.poly([(8, 1), (15, 4.5), (8, 8), (1, 4.5)], shade(c, 1.0))
    k.poly([(1, 4.5), (8, 8), (8, 15), (1, 11.5)], shade(c, 0.75))
    k.poly([(8, 8), (15, 4.5), (15, 11.5), (8, 15)], shade(c, 0.5))
    return k


def model():
    k = Canvas(16, 16)
    teal = (0, 160, 160)
    k.poly([(8, 1), (14, 13), (2, 13)], teal)
    k.poly([(8, 1), (14, 13), (8, 15)], shade(teal, 0.7))
    return k


def landscape():
    k = Canvas(16, 16)
    k.rect(0, 1, 16, 15, (110, 170, 240))
    k.poly([(0, 15), (0, 10), (6, 6), (11, 10), (16, 8), (16, 15)], (40, 150, 50))
    for y in range(16):
        for x in range(16):
            if (x - 11.5) ** 2 + (y - 4.5) ** 2 < 4:
                k.put(x, y, (250, 220, 40))
    return k


def gear():
    k = Canvas(16, 16)
    purple = (150, 60, 190)
    for y in range(16):
        for x in range(16):
            dx, dy = x + 0.5 - 8, y + 0.5 - 8
            r, a = math.hypot(dx, dy), math.atan2(dy, dx)
            outer = 7 if math.cos(a * 8) > 0.2 else 5.5
            if 2.2 < r < outer:
                k.put(x, y, purple)
    return k


def note():
    k = Canvas(16, 16)
    blue = (40, 80, 220)
    k.rect(6, 2, 8, 12, blue)
    k.rect(6, 2, 13, 4, blue)
    k.rect(11, 2, 13, 10, blue)
    for cx, cy in ((5, 12), (10, 10)):
        for y in range(16):
            for x in range(16):
                if ((x + 0.5 - cx) / 2.6) ** 2 + ((y + 0.5 - cy) / 1.9) ** 2 < 1:
                    k.put(x, y, blue)
    return k


def document():
    k = Canvas(16, 16)
    k.rect(3, 1, 13, 15, (90, 90, 90))
    k.rect(4, 2, 12, 14, (250, 250, 250))
    k.rect(5, 4, 8, 7, (220, 40, 40))
    k.poly([(10, 4), (12, 8), (8, 8)], (40, 170, 60))
    k.rect(5, 10, 11, 11, (40, 90, 220))
    k.rect(5, 12, 10, 13, (40, 90, 220))
    return k


def folder():
    k = Canvas(16, 16)
    k.rect(1, 3, 7, 5, (200, 160, 20))
    k.rect(1, 5, 15, 14, (240, 200, 40))
    k.rect(1, 13, 15, 14, (200, 160, 20))
    return k


def rounded(side, radius, border, fill, edge):
    k = Canvas(side, side)
    for y in range(side):
        for x in range(side):
            cx = min(max(x + 0.5, radius), side - radius)
            cy = min(max(y + 0.5, radius), side - radius)
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if d <= radius:
                k.put(x, y, edge if d > radius - border else fill)
    return k


def button():
    k = Canvas(20, 20)
    k.rect(0, 0, 20, 20, (110, 110, 110))
    k.rect(1, 1, 19, 19, (200, 200, 200))
    k.rect(1, 1, 19, 2, (235, 235, 235))
    k.rect(1, 1, 2, 19, (235, 235, 235))
    return k


IMAGES = {
    961: model(),
    962: cube((220, 40, 40)),
    963: cube((40, 80, 230)),
    964: cube((240, 210, 40)),
    965: landscape(),
    966: gear(),
    967: note(),
    968: document(),
    969: folder(),
    960: rounded(96, 16, 3, (215, 215, 215), (60, 60, 60)),
    959: button(),
}

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "ui/data"
    for number, canvas in IMAGES.items():
        png("%s/windowing_%d.png" % (out, number), canvas.w, canvas.h, canvas.p)
