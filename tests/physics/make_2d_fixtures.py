#!/usr/bin/python3
"""Reference fixtures of the 2D physics tests.

segment_pairs.txt: seeded segment pairs with shapely's verdict on whether they
cross and, when they do, the crossing point. Pairs whose ends lie within 1e-3
of the other segment's line, or that touch at an end within that band, are left
out, so float rounding cannot flip the verdict.

marching_images.txt: seeded binary images (discs and rectangles) with their
inside pixel count and the area enclosed by skimage's contours at level 0.5.
"""
import os
import random

import numpy as np
from shapely.geometry import LineString, Point
from skimage import measure

HERE = os.path.dirname(os.path.abspath(__file__))


def side(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = (dx * dx + dy * dy) ** 0.5
    return (dx * (p[1] - a[1]) - dy * (p[0] - a[0])) / length


def segment_pairs(out):
    rng = random.Random(78)
    rows = []
    while len(rows) < 400:
        s = [(rng.uniform(-2, 2), rng.uniform(-2, 2)) for _ in range(2)]
        t = [(rng.uniform(-2, 2), rng.uniform(-2, 2)) for _ in range(2)]
        if min(abs(side(p, *s)) for p in t) < 1e-3 or min(abs(side(p, *t)) for p in s) < 1e-3:
            continue
        ls, lt = LineString(s), LineString(t)
        if min(ls.distance(Point(p)) for p in t) < 1e-3 or min(lt.distance(Point(p)) for p in s) < 1e-3:
            continue
        hit = ls.intersects(lt)
        px = py = 0.0
        if hit:
            q = ls.intersection(lt)
            px, py = q.x, q.y
        rows.append((s, t, hit, px, py))
    with open(out, "w") as f:
        f.write("# x1 y1 x2 y2 of S, of T, crosses, crossing x y (shapely)\n")
        for s, t, hit, px, py in rows:
            f.write("%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %.9g %.9g\n"
                    % (s[0][0], s[0][1], s[1][0], s[1][1], t[0][0], t[0][1], t[1][0], t[1][1], int(hit), px, py))


def contour_area(image):
    padded = np.pad(image.astype(float), 1)
    total = 0.0
    for c in measure.find_contours(padded, 0.5):
        y, x = c[:, 0], c[:, 1]
        total += 0.5 * (np.dot(x, np.roll(y, 1)) - np.dot(y, np.roll(x, 1)))
    return abs(total)


def marching_images(out):
    rng = random.Random(1978)
    cases = []
    for k in range(6):
        w, h = rng.choice([(64, 64), (80, 48), (96, 72)])
        img = np.zeros((h, w), dtype=np.uint8)
        yy, xx = np.mgrid[0:h, 0:w]
        for _ in range(rng.randint(1, 3)):
            if rng.random() < 0.6:
                cx, cy, r = rng.uniform(18, w - 18), rng.uniform(18, h - 18), rng.uniform(6, 16)
                img[(xx - cx) ** 2 + (yy - cy) ** 2 <= r * r] = 1
            else:
                x0, y0 = rng.randint(8, w // 2), rng.randint(8, h // 2)
                x1, y1 = rng.randint(x0 + 8, w - 8), rng.randint(y0 + 8, h - 8)
                img[y0:y1, x0:x1] = 1
        cases.append((w, h, img))
    with open(out, "w") as f:
        f.write("# w h inside-pixels skimage-contour-area, then h rows of w 0/1 digits\n")
        for w, h, img in cases:
            f.write("%d %d %d %.6f\n" % (w, h, int(img.sum()), contour_area(img)))
            for row in img:
                f.write("".join(str(int(v)) for v in row) + "\n")


if __name__ == "__main__":
    segment_pairs(os.path.join(HERE, "data", "segment_pairs.txt"))
    marching_images(os.path.join(HERE, "data", "marching_images.txt"))
