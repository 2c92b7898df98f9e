// Depth-grid rasterizer, tile border smoothing and hidden-face removal.
#include "mesh/depth_grid.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "mesh/face_extraction.h"

namespace {

constexpr int kBorderGrid = 512;
constexpr int kHiddenGrid = 4096;
// The window spans 2 x 24 + 1 = 49 cells a side. smoothTileBorders writes the same 24 cells out as
// literals (c < 24, c > 487 = 511 - 24), so a change of radius or grid size has to be carried over
// there by hand.
constexpr int kBlurRadius = 24;

// Grid coordinates are truncated toward zero; values far outside any grid
// are held at a bound first, so the cast is always defined.
int64_t cell(float v)
{
    // The negated test also catches NaN, which fails every comparison and so lands on the lower
    // bound. With both bounds at 2^30 a difference of two cells stays within 2^31 and the products
    // in depthGridWinding within 2^62, which 64 bits hold.
    if (!(v > -1073741824.0f)) return -1073741824;
    if (v > 1073741824.0f) return 1073741824;
    return static_cast<int64_t>(v);
}

bool finitePoint(const Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

struct Extent {
    // The bounds start inverted so that the first ordinary point replaces them, and an extent that
    // received no point has negative widths and fails usable().
    float xmin = 10000000.0f, xmax = -10000000.0f, ymax = -10000000.0f, zmin = 10000000.0f, zmax = -10000000.0f;
    void add(const Vector3& p)
    {
        if (p.x < xmin) xmin = p.x;
        if (p.x > xmax) xmax = p.x;
        if (p.y > ymax) ymax = p.y;
        if (p.z < zmin) zmin = p.z;
        if (p.z > zmax) zmax = p.z;
    }
    // Both widths are divisors in gridPoint, so callers check this before mapping any point.
    bool usable() const { return xmax - xmin >= toleranceSmall && zmax - zmin >= toleranceSmall; }
    Vector3 gridPoint(const Vector3& p, int size) const
    {
        // The lowest x and z map to 0 and the highest to size - 1, while y moves unscaled into the
        // depth slot. With size 512 a point halfway along x gets column 255.5, which cell() later
        // truncates to 255.
        return {(p.x - xmin) * static_cast<float>(size - 1) / (xmax - xmin),
                (p.z - zmin) * static_cast<float>(size - 1) / (zmax - zmin), p.y};
    }
};

bool cornersValid(const MeshObject* o, const MeshFace& f)
{
    for (int c = 0; c < 3; c++) {
        if (f.v[c] < 0 || f.v[c] >= o->vertexCount) return false;
    }
    return true;
}

// The blurred height at (c, r): the weighted mean over the 49 x 49 window,
// wrapping round the grid's edges, with weight (1 - |offset| / 24 / sqrt 2)^2.
float blurredHeight(const std::vector<float>& grid, int c, int r)
{
    float sum = 0.0f, weights = 0.0f;
    for (int dr = -kBlurRadius; dr <= kBlurRadius; dr++) {
        // The remainder of a negative number is negative in C++, hence the second step: row 3 with
        // offset -24 gives -21, then -21 + 512 = 491, a row at the opposite edge.
        const int row = ((r + dr) % kBorderGrid + kBorderGrid) % kBorderGrid;
        for (int dc = -kBlurRadius; dc <= kBlurRadius; dc++) {
            const int col = ((c + dc) % kBorderGrid + kBorderGrid) % kBorderGrid;
            const float x = static_cast<float>(dc) / kBlurRadius, y = static_cast<float>(dr) / kBlurRadius;
            // The weight is 1 at the centre and falls to 0 at the window's four corners, where x
            // and y are both 1 in size. Straight out at offset 24 it is (1 - 0.707)^2, about
            // 0.086.
            const float g = 1.0f - std::sqrt(x * x + y * y) / std::sqrt(2.0f);
            sum += g * g * grid[static_cast<size_t>(col + row * kBorderGrid)];
            weights += g * g;
        }
    }
    return sum / weights;
}

}  // namespace

long long depthGridWinding(const Vector3& p1, const Vector3& p2, const Vector3& p3)
{
    // Twice the signed area in whole cells: (0,0), (4,0), (0,4) gives 4 x 4 - 0 = 16, and swapping
    // two corners gives -16. A triangle that collapses to a line or a point after truncation gives
    // 0 and is therefore never culled.
    const int64_t c1 = cell(p1.x), r1 = cell(p1.y), c2 = cell(p2.x), r2 = cell(p2.y), c3 = cell(p3.x), r3 = cell(p3.y);
    return (c2 - c1) * (r3 - r1) - (r2 - r1) * (c3 - c1);
}

bool rasterizeDepthTriangle(const Vector3& p1, const Vector3& p2, const Vector3& p3, float* grid, int size, int mode,
                            float w)
{
    // The lowest row first, the order round the triangle kept.
    Vector3 p[3] = {p1, p2, p3};
    int first = 0;
    for (int k = 1; k < 3; k++) {
        if (cell(p[k].y) < cell(p[first].y)) first = k;
    }
    // Rotating the corners instead of sorting them keeps the sign of the winding, which the
    // culling test below depends on.
    const Vector3 P0 = p[first], P1 = p[(first + 1) % 3], P2 = p[(first + 2) % 3];
    const long long k = depthGridWinding(P0, P1, P2);
    if (std::fabs(w) > toleranceSmall && static_cast<double>(k) * w > 0.0) return true;
    if (!finitePoint(P0) || !finitePoint(P1) || !finitePoint(P2)) return true;  // covers no cell

    const int64_t c0 = cell(P0.x), r0 = cell(P0.y);
    // H ends the long edge, which spans all rows of the triangle; M is where the other side
    // changes from one short edge to the next.
    const bool firstHigher = cell(P1.y) >= cell(P2.y);
    const Vector3 H = firstHigher ? P1 : P2, M = firstHigher ? P2 : P1;
    const int64_t cH = cell(H.x), rH = cell(H.y), cM = cell(M.x), rM = cell(M.y);
    int64_t covered = 0, behind = 0;
    // Row rH itself is left out, so a triangle whose corners share one row draws nothing and rH -
    // r0 is positive inside the loop. For (0,0), (4,0), (0,4) the rows 0 to 3 cover 4, 3, 2 and 1
    // cells, 10 in all.
    const int64_t rowFrom = r0 > 0 ? r0 : 0, rowTo = rH < size ? rH : size;
    for (int64_t r = rowFrom; r < rowTo; r++) {
        // The long edge P0 to H and the active short edge.
        int64_t ca = c0 + (cH - c0) * (r - r0) / (rH - r0);
        float da = P0.z + (H.z - P0.z) * static_cast<float>(r - r0) / static_cast<float>(rH - r0);
        int64_t cb;
        float db;
        // Neither divisor can be zero: r < rM with r >= r0 means rM > r0, and in the other branch
        // rM <= r < rH.
        if (r < rM) {
            cb = c0 + (cM - c0) * (r - r0) / (rM - r0);
            db = P0.z + (M.z - P0.z) * static_cast<float>(r - r0) / static_cast<float>(rM - r0);
        } else {
            cb = cM + (cH - cM) * (r - rM) / (rH - rM);
            db = M.z + (H.z - M.z) * static_cast<float>(r - rM) / static_cast<float>(rH - rM);
        }
        if (ca > cb) {
            std::swap(ca, cb);
            std::swap(da, db);
        }
        float* line = grid + r * size;
        const int64_t colFrom = ca > 0 ? ca : 0, colTo = cb < size ? cb : size;
        // The right end is exclusive, so a span with ca == cb has no cell and the division by cb -
        // ca is never reached with zero. Depth is measured from the unclipped ca, so clipping at
        // the grid's edge does not shift it.
        for (int64_t c = colFrom; c < colTo; c++) {
            const float d = da + (db - da) * static_cast<float>(c - ca) / static_cast<float>(cb - ca);
            if (mode == 0) {
                if (d < line[c]) line[c] = d;
            } else {
                covered++;
                // Strictly smaller, because a face drawn earlier with the same corners finds its
                // own depth in the cells where it is in front, and must not count as hidden by
                // itself.
                if (line[c] < d) behind++;
            }
        }
    }
    return mode == 0 ? true : covered == behind;
}

bool smoothTileBorders(MeshObject* object, float w)
{
    if (!object || object->faceCount <= 0 || !object->faces || object->vertexCount <= 0) return false;
    int marked = 0;
    for (int f = 0; f < object->faceCount; f++) marked += object->faces[f].select != 0 ? 1 : 0;
    const bool onlyMarked = marked > 0 && marked < object->faceCount;
    std::vector<uint8_t> taking(static_cast<size_t>(object->faceCount), 0);
    std::vector<uint8_t> chosen(static_cast<size_t>(object->vertexCount), 0);
    Extent e;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if ((onlyMarked && face.select == 0) || !cornersValid(object, face)) continue;
        taking[static_cast<size_t>(f)] = 1;
        for (int c = 0; c < 3; c++) {
            const Vector3& p = object->vertices[face.v[c]].pos;
            // Leaving here is still harmless to the object, since no vertex is moved until the
            // whole grid has been drawn.
            if (!finitePoint(p)) return false;
            chosen[static_cast<size_t>(face.v[c])] = 1;
            e.add(p);
        }
    }
    if (!e.usable()) return false;
    // Cells that no face covers keep the greatest height, and drawing can only lower a cell, so
    // where faces overlap the lowest one remains.
    std::vector<float> grid(static_cast<size_t>(kBorderGrid) * kBorderGrid, e.ymax);
    for (int f = 0; f < object->faceCount; f++) {
        if (!taking[static_cast<size_t>(f)]) continue;
        const MeshFace& face = object->faces[f];
        rasterizeDepthTriangle(e.gridPoint(object->vertices[face.v[0]].pos, kBorderGrid),
                               e.gridPoint(object->vertices[face.v[1]].pos, kBorderGrid),
                               e.gridPoint(object->vertices[face.v[2]].pos, kBorderGrid), grid.data(), kBorderGrid, 0,
                               w);
    }
    // The blur is needed only at the cells of vertices near the edge: each is
    // computed once, from the unblurred grid.
    std::vector<float> blurred(grid.size(), 0.0f);
    std::vector<uint8_t> known(grid.size(), 0);
    for (int i = 0; i < object->vertexCount; i++) {
        if (!chosen[static_cast<size_t>(i)]) continue;
        MeshVertex& v = object->vertices[i];
        const Vector3 g = e.gridPoint(v.pos, kBorderGrid);
        int c = static_cast<int>(cell(g.x)), r = static_cast<int>(cell(g.y));
        c = c < 0 ? 0 : (c >= kBorderGrid ? kBorderGrid - 1 : c);
        r = r < 0 ? 0 : (r >= kBorderGrid ? kBorderGrid - 1 : r);
        // The outer band is 4 cells wide (0 to 3 and 508 to 511) and lies inside the inner band of
        // 24, so skipping vertices outside the inner band loses none of the outer ones.
        const bool outer = c < 4 || r < 4 || c > 507 || r > 507;
        const bool inner = c < 24 || r < 24 || c > 487 || r > 487;
        if (!inner) continue;
        const size_t at = static_cast<size_t>(c + r * kBorderGrid);
        if (!known[at]) {
            blurred[at] = blurredHeight(grid, c, r);
            known[at] = 1;
        }
        // An outer vertex is pulled twice. With a blurred height of 0 and a vertex at 9, this line
        // gives 3 and the next 1; a vertex in the inner band alone stops at 3. The pull changes y
        // only, so column and row stay valid.
        if (outer) v.pos.y = (2.0f * blurred[at] + v.pos.y) / 3.0f;
        v.pos.y = (2.0f * blurred[at] + v.pos.y) / 3.0f;
    }
    object->modified = 1;
    return true;
}

bool removeHiddenFaces(MeshObject* object, const Matrix4& t, float w)
{
    if (!object || object->faceCount <= 0 || !object->faces || object->vertexCount <= 0) return false;
    for (int f = 0; f < object->faceCount; f++) {
        if (!cornersValid(object, object->faces[f])) return false;
    }
    Extent e;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        const Vector3 p = v.pos;
        // The point is a row vector multiplied by the matrix, with the translation in elements 12
        // to 14.
        v.world = {p.x * t.m[0] + p.y * t.m[4] + p.z * t.m[8] + t.m[12],
                   p.x * t.m[1] + p.y * t.m[5] + p.z * t.m[9] + t.m[13],
                   p.x * t.m[2] + p.y * t.m[6] + p.z * t.m[10] + t.m[14]};
        if (!finitePoint(v.world)) return false;
        e.add(v.world);
    }
    if (!e.usable()) return false;
    // 4,096 x 4,096 floats take 64 MB, which is why the grid is released before the kept faces are
    // extracted.
    std::vector<float> grid(static_cast<size_t>(kHiddenGrid) * kHiddenGrid, e.ymax);
    auto corners = [&](const MeshFace& face, Vector3 g[3]) {
        for (int c = 0; c < 3; c++) g[c] = e.gridPoint(object->vertices[face.v[c]].world, kHiddenGrid);
    };
    // All faces have to be drawn before the first is tested, or a face could be kept because the
    // one in front of it was not in the grid yet.
    for (int f = 0; f < object->faceCount; f++) {
        Vector3 g[3];
        corners(object->faces[f], g);
        rasterizeDepthTriangle(g[0], g[1], g[2], grid.data(), kHiddenGrid, 0, w);
    }
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        Vector3 g[3];
        corners(face, g);
        face.tag = rasterizeDepthTriangle(g[0], g[1], g[2], grid.data(), kHiddenGrid, 1, w) ? 1 : 0;
        // The rasterizer answers true for a culled triangle as well as for a hidden one, so the
        // culling condition is repeated here to turn culled faces back into kept ones. It must
        // stay the same as the one in rasterizeDepthTriangle.
        if (std::fabs(w) > toleranceSmall && static_cast<double>(depthGridWinding(g[0], g[1], g[2])) * w > 0.0)
            face.tag = 0;
    }
    grid.clear();
    grid.shrink_to_fit();
    MeshObject* kept = extractTaggedFaces(object, 0);
    if (!kept) return false;
    adoptMeshArrays(object, kept);
    return true;
}

Matrix4 viewDepthTransform(const Vector3& eye, const Vector3& target)
{
    // Only the difference of the two points enters, so moving eye and target together changes
    // nothing. Depth grows along this direction, and the smaller depth that mode 0 keeps is the
    // one nearer the eye.
    Vector3 d = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    vec3Normalize(&d);
    Matrix4 m, t;
    mat4Identity(&m);
    const Vector3 origin = {0.0f, 0.0f, 0.0f};
    mat4MulOrientY(&m, &origin, &d);
    mat4Invert(&t, &m);
    return t;
}
