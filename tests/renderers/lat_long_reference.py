#!/usr/bin/env python3
"""Independent latitude-longitude resampling of a probe cross, in numpy.

Usage: lat_long_reference.py cross.rgba width height n out.rgba

The cross is width x height RGBA (width = 3 cells, height = 4 cells). The map
has n x n pixels: row j looks at latitude pi/2 - j pi/n, column k at longitude
k 2 pi/(n - 1); the direction (cos t cos p, sin p, sin t cos p) picks the cell
of its strictly largest axis (a tie keeps the previous pixel's choice) and a
pixel in it. The trigonometry goes through the math module (the C library),
the rest is vectorised per row.
"""
import math
import sys

import numpy as np


def lat_long(cross, W, H, n):
    cell = W // 3
    out = np.full((n, n, 4), 255, dtype=np.uint8)
    # The six cells: (column, row, numerator of a, numerator of b, su, sv).
    prev = None
    for j in range(n):
        phi = math.pi / 2 - j * math.pi / n
        theta = np.array([k * 2.0 * math.pi / (n - 1) for k in range(n)])
        cp, sp = math.cos(phi), math.sin(phi)
        x = np.array([math.cos(t) for t in theta]) * cp
        y = np.full(n, sp)
        z = np.array([math.sin(t) for t in theta]) * cp
        ax, ay, az = np.abs(x), np.abs(y), np.abs(z)
        domx = (ax > ay) & (ax > az)
        domy = (ay > ax) & (ay > az)
        domz = (az > ax) & (az > ay)
        col = np.zeros(n, dtype=np.int64)
        row = np.zeros(n, dtype=np.int64)
        a = np.zeros(n)
        b = np.zeros(n)
        su = np.zeros(n)
        sv = np.zeros(n)
        with np.errstate(divide="ignore", invalid="ignore"):
            m = domx
            col[m] = 1
            row[m] = np.where(x[m] < 0, 3, 1)
            a[m] = y[m] / ax[m]
            b[m] = z[m] / ax[m]
            su[m] = -1
            sv[m] = np.where(x[m] < 0, 1, -1)
            m = domy
            col[m] = np.where(y[m] < 0, 2, 0)
            row[m] = 1
            a[m] = x[m] / ay[m]
            b[m] = z[m] / ay[m]
            su[m] = np.where(y[m] < 0, -1, 1)
            sv[m] = -1
            m = domz
            col[m] = 1
            row[m] = np.where(z[m] < 0, 2, 0)
            a[m] = y[m] / az[m]
            b[m] = x[m] / az[m]
            su[m] = -1
            sv[m] = np.where(z[m] < 0, -1, 1)
        u = (su * a + 1) / 2
        v = (sv * b + 1) / 2
        du = np.clip(np.trunc(cell * u), 0, cell - 1).astype(np.int64)
        dv = np.clip(np.trunc(cell * v), 0, cell - 1).astype(np.int64)
        cx = np.minimum((256 * col) * W // 768 + du, W - 1)
        cy = np.minimum((256 * row) * H // 1024 + dv, H - 1)
        # Ties: the pixel before (along the row, across rows) decides.
        tie = ~(domx | domy | domz)
        for k in range(n):
            if tie[k]:
                if prev is None:
                    cx[k], cy[k] = cell // 2, cell // 2  # no axis chosen yet
                else:
                    cx[k], cy[k] = prev
            prev = (cx[k], cy[k])
        out[j, :, :3] = cross[cy, cx, :3]
    return out


def main():
    src, W, H, n, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    cross = np.fromfile(src, dtype=np.uint8).reshape(H, W, 4)
    lat_long(cross, W, H, n).tofile(dst)


if __name__ == "__main__":
    main()
