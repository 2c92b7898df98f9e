#!/usr/bin/python3
"""Writes tests/procgen/data/form_booleans.txt: seeded random pairs of simple
star-shaped outlines (corners at increasing angles, so counter-clockwise),
the second moved by an offset, with shapely's area of their union and of
the first minus the second. Only pairs whose shapely result is one polygon
without holes are written, since a form result is one outline, and whose
result has no corner that the outline cleaning removes (an edge shorter than
0.01, or a turn whose cosine exceeds 0.99; with a margin), so that shapely's
area is the area of the cleaned outline; for the same reason no corner of
either outline lies within 0.015 of the line of an edge of the other or of a
further edge of its own: there a split point would fall next to it, which
the cleaning would drop the corner for, or the trees' on-line tolerance
(0.01) would move a cell wall off the outline. The corners of the result
(the crossings among them) keep the same distance from every edge line
they do not lie on. The last
line is a 32-point circle of radius 0.8 at (1, 1) subtracted from the square
of half side 1. Run by hand when the fixtures change; the output is checked
in.

Lines: "union|difference n1 x y ... n2 x y ... ox oy area".
"""
import math
import os
import random

from shapely.geometry import Polygon
from shapely import affinity

random.seed(75)


def star(n, scale):
    angles = sorted(random.uniform(0.0, 2.0 * math.pi) for _ in range(n))
    pts = []
    for t in angles:
        r = random.uniform(0.4, 1.0) * scale
        pts.append((float("%.6f" % (r * math.cos(t))), float("%.6f" % (r * math.sin(t)))))
    return pts


def cleaned_alike(g):
    pts = list(g.exterior.coords)[:-1]
    n = len(pts)
    for i in range(n):
        p, q, r = pts[i - 1], pts[i], pts[(i + 1) % n]
        u = (q[0] - p[0], q[1] - p[1])
        v = (r[0] - q[0], r[1] - q[1])
        lu, lv = math.hypot(*u), math.hypot(*v)
        if lu < 0.02 or lv < 0.02:
            return False
        if abs((u[0] * v[0] + u[1] * v[1]) / (lu * lv)) > 0.985:
            return False
    return True


def clear_of_lines(pts, other):
    n = len(other)
    for i in range(n):
        a, b = other[i], other[(i + 1) % n]
        dx, dy = b[0] - a[0], b[1] - a[1]
        length = math.hypot(dx, dy)
        for p in pts:
            d = abs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / length
            if 1e-6 < d < 0.015:  # on the line (its own edge, a crossing) or clear of it
                return False
    return True


def line(op, a, b, off, area):
    text = [op, str(len(a))] + ["%.6f %.6f" % p for p in a]
    text += [str(len(b))] + ["%.6f %.6f" % p for p in b]
    text += ["%.6f %.6f" % off, "%.9f" % area]
    return " ".join(text)


out = []
want = {"union": 0, "difference": 0}
while min(want.values()) < 25:
    a = star(random.randint(3, 12), 2.0)
    b = star(random.randint(3, 12), 1.6)
    pa = Polygon(a)
    off = (float("%.6f" % random.uniform(-1.5, 1.5)), float("%.6f" % random.uniform(-1.5, 1.5)))
    pb = affinity.translate(Polygon(b), off[0], off[1])
    if not (pa.is_valid and pb.is_valid) or not pa.intersects(pb):
        continue
    moved = [(x + off[0], y + off[1]) for x, y in b]
    if not all(clear_of_lines(p, q) for p in (a, moved) for q in (a, moved)):
        continue
    for op in ("union", "difference"):
        if want[op] >= 25:
            continue
        g = pa.union(pb) if op == "union" else pa.difference(pb)
        if g.geom_type != "Polygon" or len(g.interiors) != 0 or g.is_empty:
            continue
        if not cleaned_alike(g):
            continue
        corners = list(g.exterior.coords)[:-1]
        if not (clear_of_lines(corners, a) and clear_of_lines(corners, moved)):
            continue
        want[op] += 1
        out.append(line(op, a, b, off, g.area))

square = [(-1.0, -1.0), (1.0, -1.0), (1.0, 1.0), (-1.0, 1.0)]
circle = [(0.8 * math.cos(2 * math.pi * i / 32), 0.8 * math.sin(2 * math.pi * i / 32)) for i in range(32)]
g = Polygon(square).difference(affinity.translate(Polygon(circle), 1.0, 1.0))
out.append(line("difference", square, circle, (1.0, 1.0), g.area))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "form_booleans.txt")
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
