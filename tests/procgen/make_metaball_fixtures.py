#!/usr/bin/python3
"""Writes data/metaball_sphere_volume.txt: the volume that scikit-image's
marching cubes encloses for one metaball sphere sampled on the same grid as
the polygoniser test (centre, weight, iso and cell size below).

Run with Debian's python3 (python3-skimage, python3-numpy)."""

import os

import numpy as np
from skimage import measure

CENTRE = np.array([0.05, -0.02, 0.03])
WEIGHT = 1.0
ISO = 1.0
CELL = 0.4


def main():
    # Samples at whole multiples of the cell size, as the polygoniser's grid.
    lo, hi = -5, 6
    axis = np.arange(lo, hi) * CELL
    x, y, z = np.meshgrid(axis, axis, axis, indexing="ij")
    d2 = (x - CENTRE[0]) ** 2 + (y - CENTRE[1]) ** 2 + (z - CENTRE[2]) ** 2
    field = WEIGHT / np.maximum(d2, 1e-12)
    verts, faces, _, _ = measure.marching_cubes(field, level=ISO, spacing=(CELL, CELL, CELL))
    a, b, c = verts[faces[:, 0]], verts[faces[:, 1]], verts[faces[:, 2]]
    volume = abs(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)
    out = os.path.join(os.path.dirname(__file__), "data", "metaball_sphere_volume.txt")
    with open(out, "w") as f:
        f.write(f"{volume:.6f}\n")
    print(volume)


if __name__ == "__main__":
    main()
