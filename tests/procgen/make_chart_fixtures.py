#!/usr/bin/python3
"""Writes the texture coordinates that MAPPER PARADIZE and MAPPER PARADIZE
HEAVENLY give two small objects, computed here straight from the chart
relaxation's rules (edge stretching, edge shortening, the cell fitting of a
group and the centring of the whole-object form). Run from this folder; the
test reads the committed file data/chart_relaxation.txt.

Objects (faces index their vertices; uv as given):
  quad: faces (0, 1, 2) and (0, 2, 3), uv (0.1, 0.2) (0.6, 0.3) (0.5, 0.9)
        (0.2, 0.7); one group.
  three: three separate triangles, faces (0, 1, 2) (3, 4, 5) (6, 7, 8).
  patch: faces (0, 1, 2) and (0, 2, 3) on the points (2, 0.2, 0.3),
         (2, 0.2, 1), (2, 1, 1), (2, 1, 0.3); MAPCOORD SPHERE X and MAPCOORD
         ORGANIC X project it about the x axis (no texture seam is crossed),
         relax it (ORGANIC only) and fit the result over the unit square.
         For SPHERE an unused fifth point (0, 5, 0) takes part in the fit
         and is dropped afterwards.
"""
import math

EPSILON_SMALL = 0.00001

QUAD_FACES = [(0, 1, 2), (0, 2, 3)]
QUAD_UV = [(0.1, 0.2), (0.6, 0.3), (0.5, 0.9), (0.2, 0.7)]
THREE_FACES = [(0, 1, 2), (3, 4, 5), (6, 7, 8)]
THREE_UV = [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0),
            (0.2, 0.1), (0.3, 0.5), (0.9, 0.4),
            (0.5, 0.5), (0.7, 0.6), (0.4, 0.8)]


class Chart:
    def __init__(self, faces, uv, tags):
        self.faces = [list(f) + [t] for f, t in zip(faces, tags)]
        self.uv = [list(p) for p in uv]
        # The vertex's group: the tag of the last face that uses it.
        self.group = [None] * len(uv)
        for f in self.faces:
            for k in range(3):
                self.group[f[k]] = f[3]
        self.max_edge = 0.0

    def edges(self, group):
        for f in self.faces:
            if f[3] != group:
                continue
            for a, b in ((0, 1), (1, 2), (2, 0)):
                yield f[a], f[b]


def length(chart, p, q):
    du = chart.uv[p][0] - chart.uv[q][0]
    dv = chart.uv[p][1] - chart.uv[q][1]
    return math.sqrt(du * du + dv * dv)


def stretch(chart, target, rate, group):
    for p, q in chart.edges(group):
        l = length(chart, p, q)
        if l < target:
            d = (target - l) * rate
            u_min = min(chart.uv[p][0], chart.uv[q][0])
            v_min = min(chart.uv[p][1], chart.uv[q][1])
            for i, uv in enumerate(chart.uv):
                if chart.group[i] != group:
                    continue
                if uv[0] > u_min + EPSILON_SMALL:
                    uv[0] += d
                if uv[1] > v_min + EPSILON_SMALL:
                    uv[1] += d


def shorten(chart, target, factor, group):
    for p, q in chart.edges(group):
        P, Q = chart.uv[p], chart.uv[q]
        du, dv = P[0] - Q[0], P[1] - Q[1]
        l = math.sqrt(du * du + dv * dv)
        if l > target:
            nu, nv = du / l, dv / l
            mu, mv = (P[0] + Q[0]) / 2, (P[1] + Q[1]) / 2
            pu = (mu + nu * (target * factor / 2) + P[0]) / 2
            pv = (mv + nv * (target * factor / 2) + P[1]) / 2
            chart.uv[p] = [pu, pv]
            chart.uv[q] = [pu - nu * (target * factor), pv - nv * (target * factor)]


def relax(chart, iterations, passes, group, lo_u, lo_v, hi_u, hi_v):
    chart.max_edge = 0.0
    for p, q in chart.edges(group):
        chart.max_edge = max(chart.max_edge, length(chart, p, q))
    for _ in range(iterations):
        stretch(chart, 0.9 * chart.max_edge, 0.002, group)
        for _ in range(passes):
            shorten(chart, chart.max_edge, 1.0, group)
    if group > 0:
        members = [i for i in range(len(chart.uv)) if chart.group[i] == group]
        u0 = min(chart.uv[i][0] for i in members)
        u1 = max(chart.uv[i][0] for i in members)
        v0 = min(chart.uv[i][1] for i in members)
        v1 = max(chart.uv[i][1] for i in members)
        for i in members:
            u, v = chart.uv[i]
            chart.uv[i] = [(hi_u - lo_u) * (u - u0) / (u1 - u0) + lo_u, (hi_v - lo_v) * (v - v0) / (v1 - v0) + lo_v]


def paradize(faces, uv):
    chart = Chart(faces, uv, [0] * len(faces))
    relax(chart, 16, 4, 0, 0.0, 0.0, 1.0, 1.0)
    mu = sum(p[0] for p in chart.uv) / len(chart.uv)
    mv = sum(p[1] for p in chart.uv) / len(chart.uv)
    return [(p[0] - mu, p[1] - mv) for p in chart.uv]


def grid(n):
    if n <= 1:
        return 1, 1
    table = {2: (2, 1), 3: (2, 2), 4: (2, 2), 5: (3, 2), 6: (3, 2), 7: (3, 3), 8: (3, 3), 9: (3, 3),
             10: (4, 3), 11: (4, 3), 12: (4, 3), 13: (4, 4), 14: (4, 4), 15: (4, 4), 16: (4, 4)}
    if n in table:
        return table[n]
    columns = int(math.sqrt(n))
    return columns, n // columns + 1


def heavenly(faces, uv, groups):
    n = max(groups)
    columns, rows = grid(n)
    chart = Chart(faces, uv, groups)
    column = row = 0
    for g in range(1, n + 1):
        relax(chart, 8, 4, g, column / columns, row / rows, (column + 1) / columns, (row + 1) / rows)
        if column + 1 == columns:
            column, row = 0, row + 1
        else:
            column += 1
    return [tuple(p) for p in chart.uv]


PATCH_POINTS = [(2.0, 0.2, 0.3), (2.0, 0.2, 1.0), (2.0, 1.0, 1.0), (2.0, 1.0, 0.3), (0.0, 5.0, 0.0)]
PATCH_FACES = [(0, 1, 2), (0, 2, 3)]
PI = 3.1415927


def azimuth(a, b):
    if a > 0:
        t = math.atan(b / a)
        return t + 2 * PI if t < 0 else t
    if a < 0:
        return PI - math.atan(b / -a)
    return PI / 2 if b > 0 else 3 * PI / 2


def spherical(points, faces, organic):
    uv = []
    for x, y, z in points:
        a, b, c = x, z, y  # axis 0
        r = math.sqrt(a * a + b * b + c * c)
        uv.append(((math.asin(c / r) + PI / 2) / PI, azimuth(a, b) / (2 * PI)))
    # No face crosses a seam here (every difference below 0.75).
    for f in faces:
        for i in range(3):
            for j in range(3):
                assert abs(uv[f[i]][0] - uv[f[j]][0]) <= 0.75 and abs(uv[f[i]][1] - uv[f[j]][1]) <= 0.75
    if organic:
        chart = Chart(faces, uv, [0] * len(faces))
        relax(chart, 32, 4, 0, 0.0, 0.0, 1.0, 1.0)
        mu = sum(p[0] for p in chart.uv) / len(chart.uv)
        mv = sum(p[1] for p in chart.uv) / len(chart.uv)
        uv = [(p[0] - mu, p[1] - mv) for p in chart.uv]
    u0, u1 = min(p[0] for p in uv), max(p[0] for p in uv)
    v0, v1 = min(p[1] for p in uv), max(p[1] for p in uv)
    fitted = [((u - u0) / (u1 - u0), (v - v0) / (v1 - v0)) for u, v in uv]
    used = sorted({i for f in faces for i in f})
    return [fitted[i] for i in used]


def main():
    cases = [
        ("paradize_quad", paradize(QUAD_FACES, QUAD_UV)),
        ("heavenly_quad", heavenly(QUAD_FACES, QUAD_UV, [1, 1])),
        ("heavenly_three", heavenly(THREE_FACES, THREE_UV, [1, 2, 3])),
        ("mapcoord_sphere_x", spherical(PATCH_POINTS, PATCH_FACES, False)),
        ("mapcoord_organic_x", spherical(PATCH_POINTS[:4], PATCH_FACES, True)),
    ]
    with open("data/chart_relaxation.txt", "w") as out:
        for name, uv in cases:
            out.write("%s %d\n" % (name, len(uv)))
            for u, v in uv:
                out.write("%.7f %.7f\n" % (u, v))


if __name__ == "__main__":
    main()
