// Writes the cube probe mapping as a C++ source: the triangles that carry the
// six 90-degree face pictures of a cube probe onto an equirectangular
// environment map.
//
// Layout of the target (x, y in 0..1): x is the longitude measured from -Z,
// x = 0.5 + atan2(dx, -dz) / 2 pi, so -Z stands in the middle, +X three
// quarters of the way across, -X a quarter, and +Z on both edges; y is
// 0.5 + latitude / pi, so the +Y face lies above y = 0.6959 (the latitude of
// a cube corner) and the -Y face below 0.3041. Each face picture (u to the
// right, v downwards, both 0..1) is cut into a regular 20 x 20 grid, each
// cell into two triangles, and each triangle is placed by the directions of
// its corners. A triangle that crosses the +Z meridian is cut there into
// the parts left and right of the edges; a corner on a pole (the centre of
// the +Y and -Y faces) becomes the stretch of the pole line between its two
// neighbours' longitudes. Every triangle gets its own three vertices.
//
// Usage: kru-cube-probe-mapping output.cpp
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kGrid = 20;
constexpr double kPi = 3.14159265358979323846;

struct V {
    double x, y, u, v;
};

struct Frame {
    double d[3], r[3], n[3];  // face direction, picture right, picture down
};

// By face number of the probe's face table: -Z, +X, +Z, -X, +Y, -Y. The +Y
// picture is read mirrored both ways, so its frame is given as it lands.
const Frame kFrames[6] = {
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
};
// The +Y face first, then the others in table order.
const int kOrder[6] = {4, 0, 1, 2, 3, 5};

struct Corner {
    V p;
    bool pole;
};

Corner place(const Frame& f, int i, int j)
{
    // Offsets from the face centre as exact multiples of 1/10, so that the
    // corners two faces share are computed from the same numbers.
    const double a = (2.0 * i - kGrid) / kGrid, b = (2.0 * j - kGrid) / kGrid;
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = f.d[k] + a * f.r[k] + b * f.n[k];
    Corner c;
    c.p.u = double(i) / kGrid;
    c.p.v = double(j) / kGrid;
    c.pole = d[0] == 0.0 && d[2] == 0.0;
    c.p.x = c.pole ? 0.0 : 0.5 + std::atan2(d[0], -d[2]) / (2 * kPi);
    c.p.y = 0.5 + std::atan2(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2])) / kPi;
    return c;
}

V lerp(const V& a, const V& b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
}

// The part of a polygon on one side of x = 1 (keepBelow: x <= 1).
std::vector<V> clip(const std::vector<V>& poly, bool keepBelow)
{
    std::vector<V> out;
    for (size_t k = 0; k < poly.size(); ++k) {
        const V& a = poly[k];
        const V& b = poly[(k + 1) % poly.size()];
        const bool ina = keepBelow ? a.x <= 1.0 : a.x >= 1.0, inb = keepBelow ? b.x <= 1.0 : b.x >= 1.0;
        if (ina) out.push_back(a);
        if (ina != inb) {
            V m = lerp(a, b, (1.0 - a.x) / (b.x - a.x));
            m.x = 1.0;
            out.push_back(m);
        }
    }
    return out;
}

double area(const std::vector<V>& poly)
{
    double s = 0;
    for (size_t k = 0; k < poly.size(); ++k) {
        const V& a = poly[k];
        const V& b = poly[(k + 1) % poly.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s / 2;
}

struct Out {
    std::vector<V> vertices;
    std::vector<int> faces;
    void fan(const std::vector<V>& poly, int face)
    {
        if (poly.size() < 3 || std::fabs(area(poly)) < 1e-12) return;
        for (size_t k = 1; k + 1 < poly.size(); ++k) {
            std::vector<V> t = {poly[0], poly[k], poly[k + 1]};
            if (std::fabs(area(t)) < 1e-14) continue;
            for (const V& v : t) vertices.push_back(v);
            faces.push_back(face);
        }
    }
};

void triangle(Out& out, Corner c[3], int face)
{
    // Longitudes across the +Z meridian are unwrapped upwards.
    double lo = 2, hi = -1;
    for (int k = 0; k < 3; ++k)
        if (!c[k].pole) lo = std::fmin(lo, c[k].p.x), hi = std::fmax(hi, c[k].p.x);
    if (hi - lo > 0.5)
        for (int k = 0; k < 3; ++k)
            if (!c[k].pole && c[k].p.x < 0.5) c[k].p.x += 1.0;
    std::vector<V> poly;
    for (int k = 0; k < 3; ++k) {
        if (!c[k].pole) {
            poly.push_back(c[k].p);
            continue;
        }
        // The pole between its neighbours: two points on the pole line.
        const V& prev = c[(k + 2) % 3].p;
        const V& next = c[(k + 1) % 3].p;
        poly.push_back({prev.x, c[k].p.y, c[k].p.u, c[k].p.v});
        poly.push_back({next.x, c[k].p.y, c[k].p.u, c[k].p.v});
    }
    out.fan(clip(poly, true), face);
    std::vector<V> above = clip(poly, false);
    for (V& v : above) v.x -= 1.0;
    out.fan(above, face);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: kru-cube-probe-mapping OUT.cpp\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        std::fputs(
            "Writes the cube probe mapping (the triangles that carry a cube probe's six face pictures onto an\n"
            "equirectangular environment map) as the C++ source OUT.cpp that the build compiles.\n",
            stdout);
        return 0;
    }
    // An argument that looks like an option is none: no file of that name is written.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1])) {
        if (argc == 2) std::fprintf(stderr, "kru-cube-probe-mapping: unknown option %s\n", argv[1]);
        std::fputs(usage, stderr);
        return 2;
    }
    Out out;
    for (int face : kOrder) {
        const Frame& f = kFrames[face];
        for (int j = 0; j < kGrid; ++j)
            for (int i = kGrid; i > 0; --i) {
                // Cell from (i - 1, j) to (i, j + 1), right column first.
                Corner a[3] = {place(f, i, j), place(f, i - 1, j), place(f, i - 1, j + 1)};
                Corner b[3] = {place(f, i, j), place(f, i - 1, j + 1), place(f, i, j + 1)};
                triangle(out, a, face);
                triangle(out, b, face);
            }
    }
    FILE* o = std::fopen(argv[1], "w");
    if (!o) {
        std::fprintf(stderr, "kru-cube-probe-mapping: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(o,
                 "// Generated by kru-cube-probe-mapping: do not edit.\n#include \"engine/cube_probe_mapping.h\"\n\n");
    std::fprintf(o, "const int kCubeProbeVertexCount = %zu;\nconst int kCubeProbeTriangleCount = %zu;\n",
                 out.vertices.size(), out.faces.size());
    std::fprintf(o, "const float kCubeProbeVertices[][4] = {\n");
    for (const V& v : out.vertices) std::fprintf(o, "    {%.7ff, %.7ff, %.7ff, %.7ff},\n", v.x, v.y, v.u, v.v);
    std::fprintf(o, "};\nconst int32_t kCubeProbeTriangles[][4] = {\n");
    for (size_t t = 0; t < out.faces.size(); ++t)
        std::fprintf(o, "    {%zu, %zu, %zu, %d},\n", 3 * t, 3 * t + 1, 3 * t + 2, out.faces[t]);
    std::fprintf(o, "};\n");
    return std::fclose(o) == 0 ? 0 : 1;
}
