// Spherical mapping, chart relaxation and face-group packing.
#include "mesh/chart_mapping.h"

#include <cmath>

#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/object_store.h"
#include "mesh/object_utilities.h"
#include "mesh/vertex_normals.h"

namespace {

// Rewrites an object's uv coordinates by sphere projection, relaxation of the layout or packing
// into a grid. Relaxation works on a UvChart: the object is copied in, edges of one group are
// repeatedly stretched and shortened in uv space, and the result is written back. A face's tag is
// its chart group, so tags must be final before the chart is built. Group 0 stands for the whole
// object and is never fitted by the relaxation; groups above 0 are. Seam splitting replaces the
// vertex array, so pointers into it do not survive that step.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr int kMaxSeamPasses = 64;  // coordinates in [0, 1] settle in a few passes

float& chartU(UvChart* chart, int v) { return chart->vertices[size_t(v) * 5 + 3]; }
float& chartV(UvChart* chart, int v) { return chart->vertices[size_t(v) * 5 + 4]; }
int chartCorner(const UvChart* chart, int f, int k) { return chart->faces[size_t(f) * 4 + size_t(k)]; }
int chartTag(const UvChart* chart, int f) { return chart->faces[size_t(f) * 4 + 3]; }

// Calls f(p, q) for the edges (corner 0, 1), (1, 2), (2, 0) of every chart
// face of the group, in face order.
template <typename F>
void forEachGroupEdge(const UvChart* chart, int group, F f)
{
    // An edge shared by two faces is visited once from each. The callback may move coordinates,
    // and later edges then see the moved values, so face order affects the result.
    for (int face = 0; face < chart->faceCount; face++) {
        if (chartTag(chart, face) != group) continue;
        for (int k = 0; k < 3; k++) f(chartCorner(chart, face, k), chartCorner(chart, face, (k + 1) % 3));
    }
}

bool faceIndicesValid(const MeshObject* object, int f)
{
    for (int k = 0; k < 3; k++) {
        int v = object->faces[f].v[k];
        if (v < 0 || v >= object->vertexCount) return false;
    }
    return true;
}

// The first corner above 0.75 when some pair of corner values differs by
// more than 0.75; -1 otherwise.
int seamCorner(const float value[3])
{
    // A face spanning more than 0.75 is taken to wrap around the texture edge. For 0.95, 0.9, 0.05
    // corner 0 is returned and becomes -0.05; corner 1 still differs by 0.95 and waits for the
    // next pass, which is why one pass may not be enough.
    bool wide = std::fabs(value[1] - value[0]) > 0.75f || std::fabs(value[2] - value[1]) > 0.75f ||
                std::fabs(value[0] - value[2]) > 0.75f;
    if (!wide) return -1;
    for (int k = 0; k < 3; k++) {
        if (value[k] > 0.75f) return k;
    }
    // A wide face with no corner above 0.75, such as 0.7, -0.2, 0, is left as it is.
    return -1;
}

// Fits the uv of the chosen vertices into [uLow, uHigh] x [vLow, vHigh]; an
// axis of zero range keeps its values.
template <typename Get, typename Chosen>
void fitRange(int count, Get get, Chosen chosen, float start, float uLow, float vLow, float uHigh, float vHigh)
{
    // The start value must exceed the coordinates in magnitude, or a bound stays stuck at it. If
    // no vertex is chosen, both ranges come out negative and nothing is written.
    float umin = start, vmin = start, umax = -start, vmax = -start;
    for (int i = 0; i < count; i++) {
        if (!chosen(i)) continue;
        // The getter points at u, and v must lie directly behind it in memory.
        float* uv = get(i);
        umin = std::fmin(umin, uv[0]);
        umax = std::fmax(umax, uv[0]);
        vmin = std::fmin(vmin, uv[1]);
        vmax = std::fmax(vmax, uv[1]);
    }
    float ur = umax - umin;
    float vr = vmax - vmin;
    for (int i = 0; i < count; i++) {
        if (!chosen(i)) continue;
        float* uv = get(i);
        // With u running from 2 to 6 and a target of 0 to 0.5, a u of 3 becomes 0.5 * 1 / 4 =
        // 0.125.
        if (ur > 0.0f) uv[0] = (uHigh - uLow) * (uv[0] - umin) / ur + uLow;
        if (vr > 0.0f) uv[1] = (vHigh - vLow) * (uv[1] - vmin) / vr + vLow;
    }
}

}  // namespace

void mapSphericalCoordinates(MeshObject* object, int axis, int organic)
{
    awakeObject(object);
    computeFaceNeighbours(object);
    object->modified = 1;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        vertex.mark = 0;
        const Vector3& p = vertex.pos;
        // The elevation is measured along c and the azimuth in the a-b plane. Any axis value other
        // than 1 or 2 gives this arrangement.
        float a = p.x, b = p.z, c = p.y;
        if (axis == 1) {
            a = p.y;
            b = p.x;
            c = p.z;
        } else if (axis == 2) {
            a = p.z;
            b = p.y;
            c = p.x;
        }
        float r = std::sqrt(a * a + b * b + c * c);
        // The clamp keeps rounding in c / r from leaving the domain of asin. A vertex at the
        // origin gets elevation 0 instead of a division by zero.
        float elevation = r > 0.0f ? std::asin(std::fmax(-1.0f, std::fmin(1.0f, c / r))) : 0.0f;
        float azimuth;
        // The sign of a picks the half plane, because atan alone covers only half a turn: a = -1,
        // b = 1 gives pi - pi/4, three eighths of a turn. With a at 0 the quotient is avoided
        // altogether.
        if (a > 0.0f) {
            azimuth = std::atan(b / a);
            if (azimuth < 0.0f) azimuth += kTwoPi;
        } else if (a < 0.0f) {
            azimuth = kPi - std::atan(b / -a);
        } else {
            azimuth = b > 0.0f ? kHalfPi : kThreeHalfPi;
        }
        // Elevation goes to u and azimuth to v, so the jump from a full turn back to 0 shows up in
        // v.
        vertex.uv = {(elevation + kHalfPi) / kPi, azimuth / kTwoPi};
    }
    for (int pass = 0; pass < kMaxSeamPasses && splitTextureSeams(object); pass++) {
    }
    // One common tag puts the whole object into chart group 0, the group relaxed below.
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].tag = 0;
        object->faces[f].select = 0;
    }
    if (organic) {
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 0;
        UvChart chart;
        buildChartFromObject(&chart, object);
        // For group 0 the rectangle arguments have no effect; the fit to the unit square comes
        // afterwards.
        relaxChartGroup(&chart, 32, 4, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        writeChartToObject(&chart, object);
    }
    // Needed with or without relaxation: seam copies lie below 0, and a relaxed layout is centred
    // on 0.
    fitTextureCoordinates(object, 0.0f, 0.0f, 1.0f, 1.0f);
    // Splitting redirects faces to copies, which can leave the original vertices without a face.
    dropUnusedVertices(object);
    object->modified = 1;
}

void fitTextureCoordinates(MeshObject* object, float uLow, float vLow, float du, float dv)
{
    fitRange(
        object->vertexCount, [&](int i) { return &object->vertices[i].uv.x; }, [](int) { return true; }, 10000.0f, uLow,
        vLow, uLow + du, vLow + dv);
}

bool splitTextureSeams(MeshObject* object)
{
    // The object's count stays at this value during the loop, so index checks run against the old
    // array. Each face is read before its own indices are redirected, and copies are not shared
    // between faces.
    const int oldCount = object->vertexCount;
    // Each face copies at most two corners (one per axis), so V + 2F always holds a pass.
    const int capacity = oldCount + 2 * object->faceCount;
    if (capacity <= 0) return false;
    MeshVertex* fresh = new MeshVertex[size_t(capacity)];
    for (int i = 0; i < oldCount; i++) fresh[i] = object->vertices[i];
    int next = oldCount;
    bool changed = false;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        if (!faceIndicesValid(object, f)) continue;
        float u[3], v[3];
        for (int k = 0; k < 3; k++) {
            // Values from before the pass: the old array is still in place.
            u[k] = object->vertices[face.v[k]].uv.x;
            v[k] = object->vertices[face.v[k]].uv.y;
        }
        // Both corners are chosen before anything changes. If they coincide, a single copy is
        // lowered on both axes; otherwise two copies are made.
        int vCorner = seamCorner(v);
        int uCorner = seamCorner(u);
        for (int k = 0; k < 3; k++) {
            if (k != uCorner && k != vCorner) continue;
            MeshVertex copy = object->vertices[face.v[k]];
            if (k == uCorner) copy.uv.x -= 1.0f;
            if (k == vCorner) copy.uv.y -= 1.0f;
            fresh[next] = copy;
            face.v[k] = next;
            next++;
            changed = true;
        }
    }
    // The old array can go only now, since the loop reads from it. The swap happens even when
    // nothing was copied, and the calls below need the new array and count in place.
    delete[] object->vertices;
    object->vertices = fresh;
    object->vertexCount = next;
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    return changed;
}

void buildChartFromObject(UvChart* chart, const MeshObject* object)
{
    chart->vertexCount = object->vertexCount;
    chart->faceCount = object->faceCount;
    chart->vertices.assign(size_t(object->vertexCount) * 5, 0.0f);
    chart->vertexGroups.assign(size_t(object->vertexCount), kNoChartGroup);
    chart->faces.assign(size_t(object->faceCount) * 4, 0);
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& vertex = object->vertices[i];
        float* c = &chart->vertices[size_t(i) * 5];
        c[0] = vertex.pos.x;
        c[1] = vertex.pos.y;
        c[2] = vertex.pos.z;
        c[3] = vertex.uv.x;
        c[4] = vertex.uv.y;
    }
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        int* c = &chart->faces[size_t(f) * 4];
        bool valid = faceIndicesValid(object, f);
        // Zeros stand in for bad indices so that nothing out of range enters the chart.
        for (int k = 0; k < 3; k++) c[k] = valid ? face.v[k] : 0;
        // A face naming vertices outside the array belongs to no group.
        c[3] = valid ? face.tag : kNoChartGroup;
        if (!valid) continue;
        // Where groups meet at a vertex, the last face decides which group stretches and fits it,
        // although shortening can still move it through another group's edge.
        for (int k = 0; k < 3; k++) chart->vertexGroups[size_t(face.v[k])] = face.tag;
    }
}

void writeChartToObject(const UvChart* chart, MeshObject* object)
{
    // Only vertices used by a face count towards the mean: u values 0.2 and 0.6 are written back
    // as -0.2 and 0.2.
    double su = 0.0;
    double sv = 0.0;
    int used = 0;
    int n = chart->vertexCount < object->vertexCount ? chart->vertexCount : object->vertexCount;
    for (int i = 0; i < n; i++) {
        if (chart->vertexGroups[size_t(i)] == kNoChartGroup) continue;
        su += chart->vertices[size_t(i) * 5 + 3];
        sv += chart->vertices[size_t(i) * 5 + 4];
        used++;
    }
    if (used == 0) return;
    float mu = float(su / used);
    float mv = float(sv / used);
    for (int i = 0; i < n; i++) {
        if (chart->vertexGroups[size_t(i)] == kNoChartGroup) continue;
        object->vertices[i].uv = {chart->vertices[size_t(i) * 5 + 3] - mu, chart->vertices[size_t(i) * 5 + 4] - mv};
    }
}

void relaxChartGroup(UvChart* chart, int iterations, int shortenPasses, int group, float uLow, float vLow, float uHigh,
                     float vHigh)
{
    // Measured once, before any movement, and kept as the fixed length scale for all iterations.
    // If all uv edges have zero length, neither step moves anything.
    chart->maxEdge = 0.0f;
    forEachGroupEdge(chart, group, [&](int p, int q) {
        float du = chartU(chart, p) - chartU(chart, q);
        float dv = chartV(chart, p) - chartV(chart, q);
        chart->maxEdge = std::fmax(chart->maxEdge, std::sqrt(du * du + dv * dv));
    });
    for (int i = 0; i < iterations; i++) {
        // Stretching opens edges shorter than nine tenths of the longest, which can push others
        // past the maximum; the shorten passes then pull those back.
        stretchChartEdges(chart, 0.9f * chart->maxEdge, 0.002f, group);
        for (int s = 0; s < shortenPasses; s++) shortenChartEdges(chart, chart->maxEdge, 1.0f, group);
    }
    if (group > 0 && chart->vertexCount > 0) {
        fitRange(
            chart->vertexCount, [&](int i) { return &chart->vertices[size_t(i) * 5 + 3]; },
            [&](int i) { return chart->vertexGroups[size_t(i)] == group; }, 10000000.0f, uLow, vLow, uHigh, vHigh);
    }
}

void stretchChartEdges(UvChart* chart, float target, float rate, int group)
{
    forEachGroupEdge(chart, group, [&](int p, int q) {
        float du = chartU(chart, p) - chartU(chart, q);
        float dv = chartV(chart, p) - chartV(chart, q);
        float l = std::sqrt(du * du + dv * dv);
        if (!(l < target)) return;
        // Only a small part of the shortfall is applied per edge: a target of 0.9 and a length of
        // 0.4 give a shift of 0.001.
        float d = (target - l) * rate;
        // The lower ends are saved first because the loop moves the edge's own vertices too.
        // Everything in the group beyond them shifts by the same amount on that axis, which opens
        // a gap instead of dragging one vertex over its neighbours. The cost is edges times
        // vertices.
        float uMin = std::fmin(chartU(chart, p), chartU(chart, q));
        float vMin = std::fmin(chartV(chart, p), chartV(chart, q));
        for (int i = 0; i < chart->vertexCount; i++) {
            if (chart->vertexGroups[size_t(i)] != group) continue;
            if (chartU(chart, i) > uMin + toleranceSmall) chartU(chart, i) += d;
            if (chartV(chart, i) > vMin + toleranceSmall) chartV(chart, i) += d;
        }
    });
}

void shortenChartEdges(UvChart* chart, float length, float factor, int group)
{
    forEachGroupEdge(chart, group, [&](int p, int q) {
        float pu = chartU(chart, p), pv = chartV(chart, p);
        float qu = chartU(chart, q), qv = chartV(chart, q);
        float du = pu - qu;
        float dv = pv - qv;
        float l = std::sqrt(du * du + dv * dv);
        if (l > length) {
            float nu = du / l, nv = dv / l;
            float mu = (pu + qu) / 2.0f, mv = (pv + qv) / 2.0f;
            // p moves halfway to its ideal place and q is then set from the new p, so the edge
            // gets exactly length * factor. With p at 3, q at 0 and a length of 1, p becomes 2.5
            // and q 1.5.
            pu = (mu + nu * (length * factor / 2.0f) + pu) / 2.0f;
            pv = (mv + nv * (length * factor / 2.0f) + pv) / 2.0f;
            qu = pu - nu * (length * factor);
            qv = pv - nv * (length * factor);
        }
        chartU(chart, p) = pu;
        chartV(chart, p) = pv;
        chartU(chart, q) = qu;
        chartV(chart, q) = qv;
    });
}

void packFaceGroupsInGrid(MeshObject* object)
{
    for (int f = 0; f < object->faceCount; f++) object->faces[f].select = 0;
    // Labelling must come before the chart is built, as it supplies the tags used as groups. Its
    // result is one more than the number of groups.
    int n = object->faceCount > 0 ? labelConnectedPieces(object) - 1 : 0;
    int columns = 1, rows = 1;
    if (n == 2) {
        columns = 2;
    } else if (n <= 4 && n > 2) {
        columns = rows = 2;
    } else if (n <= 6 && n > 4) {
        columns = 3, rows = 2;
    } else if (n <= 9 && n > 6) {
        columns = rows = 3;
    } else if (n <= 12 && n > 9) {
        columns = 4, rows = 3;
    } else if (n <= 16 && n > 12) {
        columns = rows = 4;
    } else if (n > 16) {
        // The extra row guarantees enough cells but can stay empty: 20 groups give 4 columns and 6
        // rows, of which 5 are filled.
        columns = int(std::sqrt(float(n)));
        rows = n / columns + 1;
    }
    UvChart chart;
    buildChartFromObject(&chart, object);
    int column = 0, row = 0;
    for (int i = 1; i <= n; i++) {
        // With 5 groups in a 3 by 2 grid, group 4 starts the second row and fills u 0 to 1/3, v
        // 0.5 to 1.
        relaxChartGroup(&chart, 8, 4, i, float(column) / float(columns), float(row) / float(rows),
                        float(column + 1) / float(columns), float(row + 1) / float(rows));
        if (column + 1 == columns) {
            column = 0;
            row++;
        } else {
            column++;
        }
    }
    // Copied directly, because writeChartToObject would recentre the layout and shift the groups
    // out of their cells.
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].uv = {chart.vertices[size_t(i) * 5 + 3], chart.vertices[size_t(i) * 5 + 4]};
    }
}

void mapParadize(MeshObject* object)
{
    // This overwrites any group numbers left in the tags, so the whole object relaxes as group 0
    // and is not scaled to the unit square.
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 0;
    UvChart chart;
    buildChartFromObject(&chart, object);
    relaxChartGroup(&chart, 16, 4, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    writeChartToObject(&chart, object);
}
