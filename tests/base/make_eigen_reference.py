#!/usr/bin/env python3
"""Writes data/eigen_reference.txt: random symmetric 3 x 3 matrices with
numpy's eigh eigenvalues and unit eigenvectors, the reference of the Jacobi
rotations (base/principal_axes). One case a line: the 9 matrix entries row
by row, the 3 eigenvalues ascending, then the 3 eigenvectors (each as 3
numbers, in the order of the eigenvalues). The last cases have equal
diagonal entries around their largest off-diagonal entry."""
import os
import numpy as np

rng = np.random.default_rng(72)
cases = []
for _ in range(40):
    m = rng.uniform(-5.0, 5.0, size=(3, 3))
    cases.append((m + m.T) / 2.0)
cases.append(np.array([[2.0, 1.0, 0.0], [1.0, 2.0, 0.0], [0.0, 0.0, 3.0]]))
cases.append(np.array([[1.0, 0.0, -0.5], [0.0, 4.0, 0.0], [-0.5, 0.0, 1.0]]))
cases.append(np.array([[3.0, 0.2, 0.1], [0.2, 1.0, 2.0], [0.1, 2.0, 1.0]]))
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "eigen_reference.txt")
with open(out, "w") as f:
    for m in cases:
        m = m.astype(np.float32).astype(np.float64)
        w, v = np.linalg.eigh(m)
        numbers = list(m.reshape(-1)) + list(w) + [x for k in range(3) for x in v[:, k]]
        f.write(" ".join("%.9g" % x for x in numbers) + "\n")
