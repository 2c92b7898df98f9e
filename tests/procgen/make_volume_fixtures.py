#!/usr/bin/python3
"""Writes the volume smoothing fixture: an n^3 volume of random bytes, the
reference smoothing (scipy.ndimage.correlate with mode='constant', divided by
the sum of the kernel's 343 weights and floored) and a mask that leaves out
the voxels whose double-precision value lies within 1e-4 of an integer (where
single-precision sums may round either way). Run from this folder; the test
reads the committed files."""
import numpy as np
from scipy import ndimage

n = 13
rng = np.random.default_rng(82)
data = rng.integers(0, 256, size=(n, n, n), dtype=np.uint8)  # [z][y][x]
data[rng.random((n, n, n)) < 0.4] = 0

kernel = np.zeros((7, 7, 7))
for dz in range(-3, 4):
    for dy in range(-3, 4):
        for dx in range(-3, 4):
            r = np.sqrt(dx * dx + dy * dy + dz * dz)
            kernel[dz + 3, dy + 3, dx + 3] = 5.0 if r == 0 else np.sqrt(1.0 - min(1.0, r / 3.0))
s = kernel.sum()
ref = ndimage.correlate(data.astype(np.float64), kernel, mode='constant', cval=0.0) / s
expected = np.floor(ref).astype(np.uint8)
mask = (np.abs(ref - np.round(ref)) >= 1e-4).astype(np.uint8)

with open('data/smooth_input.bin', 'wb') as f:
    f.write(bytes([n]))
    f.write(data.tobytes())
with open('data/smooth_expected.bin', 'wb') as f:
    f.write(expected.tobytes())
with open('data/smooth_mask.bin', 'wb') as f:
    f.write(mask.tobytes())
print('kernel sum', s, 'compared', int(mask.sum()), 'of', n ** 3)
