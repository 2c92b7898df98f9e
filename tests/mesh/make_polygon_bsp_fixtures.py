#!/usr/bin/python3
"""Writes tests/mesh/data/polygon_bsp_rings.txt: seeded random star-shaped
rings (corners at increasing angles in the x, z plane, so simple and wound
counter-clockwise from x towards z) and query points, with shapely's answer
for each point (inside or not) and its distance to the ring. Run by hand
when the fixtures change; the output is checked in.

Lines: "ring n x0 z0 ... x(n-1) z(n-1)", then "pt x z inside distance".
"""
import math
import os
import random

from shapely.geometry import Point, Polygon
from shapely.geometry.polygon import orient

random.seed(79)
out = []
for case in range(20):
    n = random.randint(3, 14)
    angles = sorted(random.uniform(0.0, 2.0 * math.pi) for _ in range(n))
    corners = []
    for t in angles:
        r = random.uniform(0.3, 2.0)
        corners.append((float("%.6f" % (r * math.cos(t))), float("%.6f" % (r * math.sin(t)))))
    ring = orient(Polygon(corners), 1.0)  # positive turn from x towards z, the way the tree takes it
    assert ring.is_valid
    corners = list(ring.exterior.coords)[:-1]
    out.append("ring %d %s" % (n, " ".join("%.6f %.6f" % c for c in corners)))
    for _ in range(100):
        x, z = float("%.6f" % random.uniform(-2.2, 2.2)), float("%.6f" % random.uniform(-2.2, 2.2))
        p = Point(x, z)
        out.append("pt %.6f %.6f %d %.9f" % (x, z, 1 if ring.contains(p) else 0, ring.exterior.distance(p)))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "polygon_bsp_rings.txt")
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
