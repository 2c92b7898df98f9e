#!/usr/bin/python3
"""Writes tests/mesh/data/triangulator_polygons.txt: random star-shaped
outlines with square-ish holes, with the area shapely gives and the triangle
count earcut gives. Run by hand when the fixtures change; the output is
checked in (the tests read it, they do not need the Python packages).

Contours are written as x y pairs in the plane z = 0, the outline clockwise
seen from +z (the engine's face winding for the normal (0, 0, 1)) and the
holes the other way.
"""
import math
import os
import random

import mapbox_earcut
import numpy as np
from shapely.geometry import Polygon

random.seed(69)
out = []
for case in range(40):
    n = random.randint(5, 24)
    angles = sorted(random.uniform(0, 2 * math.pi) for _ in range(n))  # drawn, then replaced
    # Evenly spread angles with a little jitter keep the outline well shaped.
    angles = [2 * math.pi * i / n + random.uniform(-0.3, 0.3) * math.pi / n for i in range(n)]
    outer = [(round(r * math.cos(a), 3), round(r * math.sin(a), 3))
             for a, r in ((a, random.uniform(6.0, 10.0)) for a in angles)]
    holes = []
    for _ in range(random.randint(0, 3)):
        for attempt in range(50):
            cx, cy = random.uniform(-3.5, 3.5), random.uniform(-3.5, 3.5)
            if all(math.hypot(cx - hx, cy - hy) > 2.8 for hx, hy in ((h[1], h[2]) for h in holes)):
                break
        else:
            continue
        k = random.randint(3, 7)
        rad = random.uniform(0.6, 1.1)
        ring = [(round(cx + rad * math.cos(2 * math.pi * i / k + 0.2), 3),
                 round(cy + rad * math.sin(2 * math.pi * i / k + 0.2), 3)) for i in range(k)]
        holes.append((ring, cx, cy))
    hole_rings = [h[0] for h in holes]
    poly = Polygon(outer, hole_rings)
    assert poly.is_valid, case
    coords = np.array(outer + [p for ring in hole_rings for p in ring], dtype=np.float64)
    ends = np.cumsum([len(outer)] + [len(r) for r in hole_rings]).astype(np.uint32)
    triangles = len(mapbox_earcut.triangulate_float64(coords, ends)) // 3
    # Increasing angles run counter-clockwise seen from +z: the outline is
    # reversed, the holes stay.
    cw_outer = list(reversed(outer))
    out.append(f"polygon {1 + len(hole_rings)} {poly.area:.6f} {triangles}")
    for ring in [cw_outer] + hole_rings:
        out.append("contour %d %s" % (len(ring), " ".join(f"{x} {y}" for x, y in ring)))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "triangulator_polygons.txt")
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
print(f"wrote {len(out)} lines to {path}")
