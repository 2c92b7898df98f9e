#!/usr/bin/python3
"""Writes tests/mesh/data/gait_keys.txt: the Euler angles and root
translations that the five gait modes give the fixture skeleton of
bone_gaits_test.cpp, computed here from the gait tables on their own
(double precision; the test allows for the engine's floats). The jump's
root translation needs the posed foot height and is left to the test.
Run by hand when the fixtures change; the output is checked in.

Skeleton (id: parent, pivot): as kParents and kPivots in the test; the
variant "z" swaps every pivot's x and z, so that the shoulders lie apart
along z. Lines: "case <name> mode k0 n L B G", then per node and key of the
run "key id k ex ey ez ty".
"""
import math
import os

PARENTS = [-1, 0, 0, 2, 3, 0, 5, 6, 1, 8, 9, 1, 11, 12]
PIVOTS = [(0, 10, 0), (0, 6, 0), (-1, 10, 0), (-1, 14, 0), (-1, 18, 0), (1, 10, 0), (1, 14, 0), (1, 18, 0),
          (-2, 4, 0.5), (-3, 6, 0.5), (-3, 8, 0.5), (2, 4, 0), (3, 6, 0), (3, 8, 0)]
EL, ER, KL, KR = 9, 12, 3, 6
PI = 3.1415927


def gait(pivots, mode, k0, n, L, B, G):
    c = len(PARENTS)
    keys = {(i, k): [0.0, 0.0, 0.0, 0.0] for i in range(c) for k in range(k0, k0 + 2 * n)}
    children = {i: [j for j in range(c) if PARENTS[j] == i] for i in range(c)}
    ys = [p[1] for p in pivots]
    H = max(ys) - min(ys)
    found = dict(footL=-1, footR=-1, root=-1, hipL=-1, hipR=-1, shL=-1, shR=-1, foreL=-1, foreR=-1)
    for i in range(c):
        if PARENTS[i] == KL: found["footL"] = i
        if PARENTS[i] == KR: found["footR"] = i
        if PARENTS[i] < 0: found["root"] = i
        if KL in children[i]: found["hipL"] = i
        if KR in children[i]: found["hipR"] = i
        if EL in children[i]: found["shL"] = i
        if ER in children[i]: found["shR"] = i
        if PARENTS[i] == EL: found["foreL"] = i
        if PARENTS[i] == ER: found["foreR"] = i
    f = found
    pelvis = -1
    for i in range(c):
        if f["hipL"] in children[i] and f["hipR"] in children[i]:
            pelvis = i
    spine = -1
    for i in range(c):
        if i in (f["hipL"], f["hipR"]):
            continue
        if pelvis in children[i] or PARENTS[i] == pelvis:
            spine = i
    sg = lambda v: -1.0 if v < 0 else 1.0
    dx = pivots[f["shL"]][0] - pivots[f["shR"]][0]
    dz = pivots[f["shL"]][2] - pivots[f["shR"]][2]
    if abs(dx) > abs(dz):
        W, Q, s, u = 0, 2, sg(dx), sg(dz)
    else:
        W, Q, s, u = 2, 0, sg(dz), sg(dx)
    D = math.atan(L / H) * 180 / PI
    F = 1.05 * B
    g = u * G

    def put(node, comp, k, v):
        if node >= 0:
            keys[(node, k)][comp] = v

    if mode == 4:
        T = dict(root=[-0.2, -0.13, 0, 0, -0.25, 0], hipL=[0.4, 0.3, 0, 0, 0.6, 0], hipR=[0.4, 0, 0, -0.05, 0.6, 0],
                 kL=[-0.5, -0.4, 0.1, 0, -0.65, 0], kR=[-0.5, 0, 0.1, 0, -0.65, 0], foot=[0.4, 0, -0.4, -0.4, 0.4, 0],
                 shL=[-0.45, 0, 0.5, 0.9, 0.3, 0], shR=[-0.45, 0.3, 0.5, 0.9, 0.3, 0])
        J = (L / H) * -260 * s
        for i in range(n):
            k = k0 + i
            r = i / n
            j = int(5 * r)
            w = 5 * r - j
            P = lambda t: t[j] + (t[j + 1] - t[j]) * w
            put(0, W, k, J * P(T["root"]))
            put(f["hipL"], W, k, J * P(T["hipL"]))
            put(f["hipR"], W, k, J * P(T["hipR"]))
            put(KL, W, k, J * P(T["kL"]))
            put(KR, W, k, J * P(T["kR"]))
            put(f["footL"], W, k, J * P(T["foot"]))
            put(f["footR"], W, k, J * P(T["foot"]))
            put(f["shL"], W, k, J * P(T["shL"]))
            put(f["shR"], W, k, J * P(T["shR"]))
            put(EL, W, k, 0.2 * J)
            put(ER, W, k, 0.2 * J)
        return keys, k0 + n

    for i in range(n):
        k1, k2 = k0 + i, k0 + n + i
        r = i / n
        p = PI * r
        sp = math.sin(p)
        down = lambda X: X * (1 - 2 * r)
        up = lambda X: X * (2 * r - 1)

        def hips_knees(A, a2):
            put(pelvis, Q, k1, up(B) * s); put(pelvis, Q, k2, down(B) * s)
            put(spine, Q, k1, down(F) * s); put(spine, Q, k2, up(F) * s)
            put(f["hipL"], W, k1, down(A) * s); put(f["hipL"], W, k2, up(A) * s)
            put(f["hipL"], Q, k1, (sp - 1) * g * s); put(f["hipL"], Q, k2, (sp - 1) * g * s)
            put(f["hipR"], W, k1, up(A) * s); put(f["hipR"], W, k2, down(A) * s)
            put(f["hipR"], Q, k1, (sp - 1) * -g * s); put(f["hipR"], Q, k2, (sp - 1) * -g * s)
            put(KL, W, k1, a2 * sp * s)
            put(KR, W, k2, a2 * sp * s)

        if mode in (0, 3):
            A, m1, m2, e, d = (D, 0.6, 1.6, 1.7 * s, 0.25) if mode == 0 else (2 * D, 1.1, 2.2, 0.7 * s, 0.45)
            a1, a2 = m1 * A, m2 * A
            drop = math.sin(A * PI / 180) * (H / 2) * d
            hips_knees(A, a2)
            for foot in (f["footL"], f["footR"]):
                put(foot, W, k1, a1 * r * s); put(foot, W, k2, a1 * (1 - r) * s)
            put(f["shL"], W, k1, up(a1) * s); put(f["shL"], W, k2, down(a1) * s)
            put(f["shR"], W, k1, down(a1) * s); put(f["shR"], W, k2, up(a1) * s)
            put(EL, W, k1, -2 * a1 * (1 - r) * e); put(EL, W, k2, -2 * a1 * r * e)
            put(ER, W, k1, -2 * a1 * r * e); put(ER, W, k2, -2 * a1 * (1 - r) * e)
            if mode == 3 and W == 0:
                for k in (k1, k2):
                    keys[(ER, k)][1] -= keys[(ER, k)][0]
                    keys[(EL, k)][1] += keys[(EL, k)][0]
        elif mode == 1:
            A = 0.3 * D
            a1, a2 = 0.6 * A, 1.6 * A
            drop = math.sin(A * PI / 180) * (H / 2) * 0.15
            hips_knees(A, a2)
            for foot in (f["footL"], f["footR"]):
                put(foot, W, k1, -A * r * s); put(foot, W, k2, (A * r - A) * s)
            put(f["shL"], W, k1, down(a1) * -s); put(f["shL"], W, k2, up(a1) * -s)
            put(f["shR"], W, k1, up(a1) * -s); put(f["shR"], W, k2, down(a1) * -s)
            put(EL, W, k1, -2 * a1 * r * (-1.7 * s)); put(EL, W, k2, -2 * a1 * (1 - r) * (-1.7 * s))
            put(ER, W, k1, -2 * a1 * (1 - r) * (-1.7 * s)); put(ER, W, k2, -2 * a1 * r * (-1.7 * s))
            for fore in (f["foreL"], f["foreR"]):
                put(fore, W, k1, -A * r * -s); put(fore, W, k2, (A * r - A) * -s)
        else:
            Ah, Ak, Af, Ag = 0.5 * D, 0.9 * D, 0.4 * D, 0.5 * D
            drop = math.sin(0.7 * D * PI / 180) * (H / 2) * 0.7
            put(f["root"], W, k1, -0.35 * D * r); put(f["root"], W, k2, 0.35 * D * r)
            put(pelvis, Q, k1, (B * r - B / 2) * s); put(pelvis, Q, k2, (B / 2 - B * r) * s)
            put(spine, Q, k1, down(F) * s); put(spine, Q, k2, up(F) * s)
            put(f["hipL"], W, k1, down(Ah) * s); put(f["hipL"], W, k2, up(Ah) * s)
            put(f["hipR"], W, k1, down(Ak) * s); put(f["hipR"], W, k2, up(Ak) * s)
            for hip in (f["hipL"], f["hipR"]):
                put(hip, Q, k1, (sp - 1) * g * s); put(hip, Q, k2, (sp - 1) * g * s)
            for foot in (f["footL"], f["footR"]):
                put(foot, W, k1, -Ak * r * s); put(foot, W, k2, (Ak * r - Ak) * s)
            put(f["shR"], W, k1, down(0.6 * Af) * -s); put(f["shR"], W, k2, up(0.6 * Af) * -s)
            put(ER, W, k1, -1.2 * Af * r * (-1.7 * s)); put(ER, W, k2, -1.2 * Af * (1 - r) * (-1.7 * s))
            put(f["foreR"], W, k1, -Af * r * -s); put(f["foreR"], W, k2, (Af * r - Af) * -s)
            put(f["shL"], W, k1, down(0.7 * Ag) * -s); put(f["shL"], W, k2, up(0.7 * Ag) * -s)
            put(EL, W, k1, -1.4 * Ag * r * (-1.7 * s)); put(EL, W, k2, -1.4 * Ag * (1 - r) * (-1.7 * s))
            put(f["foreL"], W, k1, -Ag * r * -s); put(f["foreL"], W, k2, (Ag * r - Ag) * -s)
        for k in (k1, k2):
            keys[(f["root"], k)][3] -= (1 - sp) * drop
    for _ in range({0: 1, 1: 0, 2: 1, 3: 3}[mode]):
        for i in range(c):
            run = [keys[(i, k)] for k in range(k0, k0 + 2 * n)]
            run = run[1:] + run[:1]
            for j, k in enumerate(range(k0, k0 + 2 * n)):
                keys[(i, k)] = run[j]
    return keys, k0 + 2 * n


CASES = [("walk_biped", PIVOTS, 0), ("walk_quadruped", PIVOTS, 1), ("run_quadruped", PIVOTS, 2),
         ("run_biped", PIVOTS, 3), ("jump_biped", PIVOTS, 4),
         ("walk_biped_z", [(z, y, x) for x, y, z in PIVOTS], 0), ("run_biped_z", [(z, y, x) for x, y, z in PIVOTS], 3)]
K0, N, L, B, G = 3, 4, 5.0, 6.0, 2.0
out = []
for name, pivots, mode in CASES:
    keys, end = gait(pivots, mode, K0, N, L, B, G)
    out.append("case %s %d %d %d %g %g %g" % (name, mode, K0, N, L, B, G))
    for i in range(len(PARENTS)):
        for k in range(K0, end):
            v = keys[(i, k)]
            out.append("key %d %d %.6f %.6f %.6f %.6f" % (i, k, v[0], v[1], v[2], v[3]))
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "gait_keys.txt")
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
