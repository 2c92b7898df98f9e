// Convex outlines in window pixels for the shadow tests: the hull of
// projected points and the inside test of a pixel centre.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace screenhull {

using Pixel = std::array<double, 2>;

// The convex hull of the points, counter-clockwise (monotone chain).
inline std::vector<Pixel> hull(std::vector<Pixel> p)
{
    std::sort(p.begin(), p.end());
    auto cross = [](const Pixel& o, const Pixel& a, const Pixel& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<Pixel> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) k--;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// Whether (x, y) lies inside the counter-clockwise hull h (edges included).
inline bool insideHull(const std::vector<Pixel>& h, double x, double y)
{
    for (size_t i = 0; i < h.size(); ++i) {
        const Pixel& a = h[i];
        const Pixel& b = h[(i + 1) % h.size()];
        if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
    }
    return true;
}

}  // namespace screenhull
