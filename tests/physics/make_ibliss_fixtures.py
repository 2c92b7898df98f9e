#!/usr/bin/env python3
"""Writes data/ibliss_reference.txt: an ibliss field of K = 2 (4 x 4 x 4
particles, D = 20) placed from the shared random table at cursor 12345, then
given two charges and stepped once with K1 = 3, K2 = 5, dt = 0.05, computed
here from the written rules with float32 rounding after each operation.
Lines: "placed x y z" for the 64 particles in memory order, then "stepped x y z".
"""
import math
import os
import struct


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


def table():
    x = 1
    out = []
    for _ in range(65536):
        x = (x * 214013 + 2531011) % (1 << 32)
        out.append((x >> 16) & 0x7FFF)
    return out


T = table()
cursor = [12345]


def draw():
    v = T[cursor[0]]
    cursor[0] = (cursor[0] + 1) % 65536
    return v


def euler(x, y, z):
    pi = f32(3.1415927)
    x, y, z = (f32(f32(a * pi) / 180.0) for a in (x, y, z))
    cx, sx, cy, sy, cz, sz = (f32(f(a)) for a, f in ((x, math.cos), (x, math.sin), (y, math.cos), (y, math.sin),
                                                    (z, math.cos), (z, math.sin)))
    return [[cz * cy, -cy * sz, sy], [sy * sx * cz + sz * cx, cz * cx - sy * sx * sz, -sx * cy],
            [sz * sx - sy * cx * cz, sy * cx * sz + cz * sx, cy * cx]]


def turn(p, m):
    return [f32(p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c]) for c in range(3)]


def spin(k):
    r1, r2, r3 = draw(), draw(), draw()
    return euler(float(r3 % k), float(k * r2), float(k * r1))


def wrap(c, h):
    if c > h:
        c = f32(c - 2 * h)
    if c < -h:
        c = f32(c + 2 * h)
    return c


def main():
    K, D = 2, 20.0
    edge = 2 * K
    h = f32(15.0 * D)
    particles = [None] * (edge ** 3)
    for x in range(edge):
        for y in range(edge):
            for z in range(edge):
                r1, r2, r3 = draw(), draw(), draw()
                particles[(z * edge + y) * edge + x] = [f32(f32((r % 10000 - 5000) * h) / 5000.0) for r in (r3, r2, r1)]
    placed = [p[:] for p in particles]
    charges = [((150.0, 0.0, 0.0), 500.0), ((-50.0, 30.0, 10.0), 200.0)]
    A = turn([0.0, 0.0, 10.0], spin(3))
    B = turn([0.0, 0.0, -10.0], spin(5))
    dt = f32(0.05)
    i = 0
    for z in range(edge):
        for y in range(edge):
            for x in range(edge):
                p = particles[i]
                s = 0.0
                F = [0.0, 0.0, 0.0]
                for c, w in charges:
                    d = [f32(p[k] - c[k]) for k in range(3)]
                    d2 = f32(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])
                    s = f32(s + f32(w / f32(math.sqrt(d2))))
                    kk = f32(2.0 * w / f32(d2 * d2))
                    F = [f32(F[k] + f32(d[k] * kk)) for k in range(3)]
                fl = f32(math.sqrt(F[0] ** 2 + F[1] ** 2 + F[2] ** 2))
                F = [f32(v / fl) for v in F]
                a = A if x & 1 else B
                cr = [a[1] * F[2] - a[2] * F[1], a[2] * F[0] - a[0] * F[2], a[0] * F[1] - a[1] * F[0]]
                sc = f32(10.0 * s)
                pl = f32(math.sqrt(p[0] ** 2 + p[1] ** 2 + p[2] ** 2))
                v = [f32(cr[0] * sc) + f32(-100.0 * p[1] / pl), f32(cr[1] * sc) + f32(100.0 * p[0] / pl),
                     f32(cr[2] * sc) + f32(-100.0 * p[2] / pl)]
                q = [p[0] + v[0] * dt, p[1] + v[1] * dt + 10.0, p[2] + v[2] * dt]
                particles[i] = [wrap(f32(c), h) for c in q]
                i += 1
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'data', 'ibliss_reference.txt'), 'w') as out:
        for p in placed:
            out.write('placed %.6f %.6f %.6f\n' % tuple(p))
        for p in particles:
            out.write('stepped %.6f %.6f %.6f\n' % tuple(p))


main()
