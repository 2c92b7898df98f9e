// The cut of one grid cell into triangles by the five tetrahedra, with the
// triangle and quad rules and the parity winding of the metaball
// polygoniser, for the polygonisers that follow them (formula surfaces and
// voxel volumes). The caller fills the corner values and the parity, and
// gives the edge-vertex routine (its own crossing search and weld) and the
// triangle sink.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math3d.h"
#include "procgen/tetrahedra.h"

// The crossing of iso on the edge from pIn (value vIn at or above iso) to
// pOut (below): linear interpolation, then up to `limit` false-position
// steps while the field there differs from iso by more than `tolerance`, and
// a last interpolation in the bracket left. pIn itself when the values do
// not straddle iso strictly.
template <class Field>
Vector3 falsePositionCrossing(Vector3 pIn, float vIn, Vector3 pOut, float vOut, float iso, int limit, float tolerance,
                              Field&& field)
{
    if (!(vIn > iso && iso > vOut)) return pIn;
    auto interpolate = [&] {
        const float t = (iso - vOut) / (vIn - vOut);
        return Vector3{pOut.x + (pIn.x - pOut.x) * t, pOut.y + (pIn.y - pOut.y) * t, pOut.z + (pIn.z - pOut.z) * t};
    };
    Vector3 p = interpolate();
    float f = field(p);
    for (int step = 0; step < limit && std::fabs(f - iso) > tolerance; step++) {
        if (f >= iso) {
            pIn = p;
            vIn = f;
        } else {
            pOut = p;
            vOut = f;
        }
        if (!(vIn > iso && iso > vOut)) break;
        p = interpolate();
        f = field(p);
    }
    if (f >= iso) {
        pIn = p;
        vIn = f;
    } else if (f < iso) {
        pOut = p;
        vOut = f;
    }
    if (vIn > iso && iso > vOut) p = interpolate();
    return p;
}

// The corner exchange of cell (x, y, z): bit 2, 1 or 0 set when the x, y or
// z index is odd (corner c takes the offsets of c XOR the mask); *parity 1
// when an odd number of axes were mirrored.
inline int cellMirror(int x, int y, int z, int32_t* parity)
{
    const int mirror = ((x & 1) << 2) | ((y & 1) << 1) | (z & 1);
    *parity = ((x ^ y ^ z) & 1);
    return mirror;
}

struct TetraCell {
    float iso;
    int parity;       // 1 when the cell was mirrored along an odd number of axes
    int orientation;  // 1: the polygonisers' winding
    float value[8];   // corner values, by corner number after mirroring
    bool finiteOnly;  // a corner whose value is not finite cuts no edge
};

// edge(i, j) returns the vertex index on the cut edge between corners i and
// j; triangle(a, b, c) stores one triangle.
template <class Edge, class Triangle>
class TetraCutter {
public:
    TetraCutter(const TetraCell& cell, Edge& edge, Triangle& triangle) : c_(cell), edge_(edge), triangle_(triangle) {}

    void cutCell()
    {
        for (const auto& t : kCellTetrahedra) tetrahedron(t[0], t[1], t[2], t[3]);
    }

    bool crosses(int i, int j) const
    {
        const float a = c_.value[i], b = c_.value[j], iso = c_.iso;
        if (c_.finiteOnly && (!std::isfinite(a) || !std::isfinite(b))) return false;
        return (a < iso && iso < b) || (b < iso && iso < a);
    }

private:
    const TetraCell& c_;
    Edge& edge_;
    Triangle& triangle_;

    void cornerTriangle(int k, int e1, int e2, int e3)
    {
        const bool keep = ((c_.parity == 1) != (c_.iso > c_.value[k])) == (c_.orientation == 1);
        if (keep) triangle_(e1, e2, e3);
        else triangle_(e1, e3, e2);
    }

    void isolated(int k, int p, int q, int r)
    {
        if (crosses(k, p) && crosses(k, q) && crosses(k, r)) cornerTriangle(k, edge_(k, p), edge_(k, q), edge_(k, r));
    }

    // The first corner order may cut a quad; the three others give only the
    // triangles of a corner alone on its side.
    void tetrahedron(int a, int b, int c, int d)
    {
        const bool ab = crosses(a, b), ac = crosses(a, c), ad = crosses(a, d);
        const int n = int(ab) + int(ac) + int(ad);
        if (n == 3) {
            cornerTriangle(a, edge_(a, b), edge_(a, c), edge_(a, d));
        } else if (n == 2) {
            int z, x, y;
            if (!ac) {
                z = c, x = d, y = b;
            } else if (!ad) {
                z = d, x = b, y = c;
            } else {
                z = b, x = c, y = d;
            }
            const int e = edge_(a, x), f = edge_(a, y), u = edge_(z, y), v = edge_(z, x);
            const bool flip = ((c_.parity == 1) != (c_.iso > c_.value[z])) != (c_.orientation == 1);
            if (!flip) {
                triangle_(e, f, u);
                triangle_(e, u, v);
            } else {
                triangle_(e, u, f);
                triangle_(e, v, u);
            }
        }
        isolated(b, c, a, d);
        isolated(c, d, a, b);
        isolated(d, a, c, b);
    }
};
