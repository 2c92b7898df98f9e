#!/usr/bin/python3
"""Writes data/world_tensors.txt, the reference of updatePropWorldData: seeded
unit quaternions (s, x, y, z), positions and diagonal inertias with numpy's
world tensors.

The rotation of q on row vectors (p' = p R) is the transpose of the usual
column-vector rotation matrix; the world tensors are Rt I R and Rt I^-1 R as
full 4 x 4 products, and the world matrix is R with the position as its
translation (elements 12 to 14). One case a line: q (4), position (3),
inertia diagonal (3), then the world matrix, the world inertia and the world
inverse inertia (16 each, row by row)."""
import os

import numpy as np

rng = np.random.default_rng(81)


def column_rotation(s, x, y, z):
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - s * z), 2 * (x * z + s * y)],
        [2 * (x * y + s * z), 1 - 2 * (x * x + z * z), 2 * (y * z - s * x)],
        [2 * (x * z - s * y), 2 * (y * z + s * x), 1 - 2 * (x * x + y * y)],
    ])


rows = []
for k in range(24):
    q = rng.normal(size=4)
    if k == 0:
        q = np.array([1.0, 0.0, 0.0, 0.0])
    q = (q / np.linalg.norm(q)).astype(np.float32).astype(np.float64)
    position = rng.uniform(-20.0, 20.0, size=3).astype(np.float32).astype(np.float64)
    diagonal = rng.uniform(0.2, 8.0, size=3).astype(np.float32).astype(np.float64)
    r = np.eye(4)
    r[:3, :3] = column_rotation(*q).T
    world = r.copy()
    world[3, :3] = position
    inertia = np.diag([diagonal[0], diagonal[1], diagonal[2], 1.0])
    inverse = np.diag([1.0 / diagonal[0], 1.0 / diagonal[1], 1.0 / diagonal[2], 1.0])
    numbers = list(q) + list(position) + list(diagonal)
    for m in (world, r.T @ inertia @ r, r.T @ inverse @ r):
        numbers += list(m.reshape(-1))
    rows.append(" ".join("%.9g" % x for x in numbers))

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "world_tensors.txt")
with open(out, "w") as f:
    f.write("\n".join(rows) + "\n")
