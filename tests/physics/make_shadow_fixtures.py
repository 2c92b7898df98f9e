#!/usr/bin/python3
"""Writes tests/physics/data/shadow_areas.txt: the area shapely gives for the
shadow that a square occluder casts from a point light onto the floor
square [-5, 5] x [-5, 5] at y = 0, for the cases of shadow_cut_test.cpp. Run
by hand when the cases change; the output is checked in.

Lines: "light lx ly lz centre cx cz height h half s angle a area A", the
square turned by a degrees about the vertical through its centre.
"""
import math
import os

from shapely.geometry import Polygon, box

CASES = [
    ((0.3, 10.0, -0.2), (0.0, 0.0), 5.0, 1.0, 30.0),
    ((0.3, 10.0, -0.2), (1.5, 0.0), 5.0, 1.0, 20.0),  # the shadow runs off the floor
    ((-2.0, 8.0, 1.0), (-1.0, 1.5), 3.0, 0.7, 0.0),
]

out = []
for light, (cx, cz), h, s, a in CASES:
    t = math.radians(a)
    corners = []
    for (u, v) in ((-s, -s), (s, -s), (s, s), (-s, s)):
        x, z = cx + u * math.cos(t) - v * math.sin(t), cz + u * math.sin(t) + v * math.cos(t)
        k = light[1] / (light[1] - h)  # from the light through the corner down to y = 0
        corners.append((light[0] + (x - light[0]) * k, light[2] + (z - light[2]) * k))
    area = Polygon(corners).intersection(box(-5, -5, 5, 5)).area
    out.append("light %g %g %g centre %g %g height %g half %g angle %g area %.9f" % (light + (cx, cz, h, s, a, area)))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "shadow_areas.txt")
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
