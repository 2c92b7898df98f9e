// Mapper selection, the u and v mirrorings and the cylindrical mappers.
#include "mesh/texture_mapping.h"

#include <cmath>
#include <vector>

#include "base/edge_list.h"
#include "base/marker_values.h"
#include "base/matrix4.h"
#include "mesh/box_tree.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mapping_math.h"
#include "mesh/vertex_normals.h"

namespace {

// Fills in or edits the texture coordinates stored on a mesh's vertices, so faces that share a
// vertex share its uv. The face selection is first copied into the face tags, with an empty
// selection standing for the whole mesh, and most operations then pass it on to the vertex marks
// and work on marked vertices only. Uv edits rewrite the existing values in place, while
// projection mappers derive new ones from positions, normals or a box. The region mappers split
// the mesh into groups, and each group gets a frame from one edge of its boundary. Tags and marks
// are shared scratch state, so each selection pass overwrites what the previous operation left
// there.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = kPi * 2.0f;

float component(const Vector3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Maps the selected faces' corners around axis A (0 x, 1 y, 2 z): the angle
// of (coordinate (A + 2) mod 3, coordinate (A + 1) mod 3), the height along A.
void mapAroundAxis(MeshObject* object, int axis)
{
    // Tag 1 everywhere is the answer for an empty selection; once one face is selected, the select
    // values replace it and unselected faces drop to 0.
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 1;
    bool anySelected = false;
    for (int i = 0; i < object->faceCount; i++) anySelected |= object->faces[i].select != 0;
    if (anySelected) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = object->faces[i].select;
    }
    // The height range covers every vertex, not just the selected faces: on a mesh from 0 to 10, a
    // selected face between 5 and 10 gets v from 0.5 to 1.
    float amin = 10000000.0f;
    float amax = -10000000.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        float a = component(object->vertices[i].pos, axis);
        if (a < amin) amin = a;
        if (a > amax) amax = a;
    }
    float range = amax - amin;
    // The remainders pick the other two axes: axis 1 gives p = x and q = z, axis 0 gives p = z and
    // q = y, axis 2 gives p = y and q = x.
    int pAxis = (axis + 2) % 3;
    int qAxis = (axis + 1) % 3;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag == 0) continue;
        // A face with a corner outside the vertex array is skipped whole, before any position is
        // read through it.
        bool valid = true;
        for (int k = 0; k < 3; k++) valid &= face.v[k] >= 0 && face.v[k] < object->vertexCount;
        if (!valid) continue;
        float u[3];
        float v[3];
        bool nearEnd = false;
        for (int k = 0; k < 3; k++) {
            const Vector3& p = object->vertices[face.v[k]].pos;
            u[k] = cylinderAngle(component(p, pAxis), component(p, qAxis)) / kTwoPi;
            nearEnd |= u[k] > 0.85f;
            // A flat extent along the axis gives v = 0 instead of a division by zero.
            v[k] = range != 0.0f ? (component(p, axis) - amin) / range : 0.0f;
        }
        // A face across the seam would otherwise stretch backwards over the whole texture. With u
        // of 0.95, 0.98 and 0.05, the last becomes 1.05, so the face stays narrow and relies on
        // the texture repeating. A vertex shared by several faces keeps what the last of them
        // wrote.
        for (int k = 0; k < 3; k++) {
            if (nearEnd && u[k] < 0.15f) u[k] += 1.0f;
            object->vertices[face.v[k]].uv = {u[k], v[k]};
        }
    }
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].mark = 0;
        object->vertices[i].flag = 0;
    }
}

}  // namespace

// Sets the face tags from the selection and marks each vertex a tagged face uses, returning how
// many are marked. Tags and marks stay set on return, because the callers loop over the marks.
int applyMapperSelection(MeshObject* object)
{
    bool anySelected = false;
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].tag = 1;
        anySelected |= object->faces[i].select != 0;
    }
    if (anySelected) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = object->faces[i].select;
    }
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag == 0) continue;
        for (int k = 0; k < 3; k++) {
            // A corner out of range is passed over, while the valid corners of the same face are
            // still marked.
            if (face.v[k] >= 0 && face.v[k] < object->vertexCount) object->vertices[face.v[k]].mark = 1;
        }
    }
    // Counting after the marking makes a vertex shared by several faces count once.
    int marked = 0;
    for (int i = 0; i < object->vertexCount; i++) marked += object->vertices[i].mark != 0;
    return marked;
}

// Mirrors u about 0.5, so 0.2 becomes 0.8. Going by marks instead of face corners matters: a
// vertex used by two faces would otherwise be mirrored twice and end where it began.
int mapperInvertX(MeshObject* object)
{
    int marked = applyMapperSelection(object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.x = 1.0f - object->vertices[i].uv.x;
    }
    return marked;
}

// The same mirroring for v, which mapRegions also uses as its last step. The marks it sets are
// still there on return.
int mapperInvertY(MeshObject* object)
{
    int marked = applyMapperSelection(object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.y = 1.0f - object->vertices[i].uv.y;
    }
    return marked;
}

// Angle of (p, q) measured from the +q axis towards +p, running from 0 up to a full turn. For
// example (0, 1) gives 0, (1, 0) a quarter turn, (0, -1) a half and (-1, 0) three quarters.
float cylinderAngle(float p, float q)
{
    if (q > 0.0f) {
        float t = std::atan(p / q);
        if (t < 0.0f) t += kTwoPi;
        return t;
    }
    // Dividing by -q keeps the sign of p: (1, -1) gives pi - pi/4 = 3 pi/4, and (-1, -1) gives 5
    // pi/4.
    if (q < 0.0f) return kPi - std::atan(p / -q);
    // With q = 0 the division is impossible. A point on the axis itself has p = 0 too and lands on
    // three quarters of a turn, which is u = 0.75.
    return p > 0.0f ? kPi / 2.0f : kPi * 3.0f / 2.0f;
}

// Height runs along y, and the angle is taken from x and z.
void mapCylindrical(MeshObject* object) { mapAroundAxis(object, 1); }

// Wraps around the axis along which the whole mesh is longest: extents 2, 5, 3 choose y. The
// comparisons are strict, so a cube falls back to x.
void mapCylindricalOrtho(MeshObject* object)
{
    Vector3 lo = {10000000.0f, 10000000.0f, 10000000.0f};
    Vector3 hi = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    float lx = hi.x - lo.x;
    float ly = hi.y - lo.y;
    float lz = hi.z - lo.z;
    int axis = 0;
    if (lz > lx && lz > ly) {
        axis = 2;
    } else if (ly > lx && ly > lz) {
        axis = 1;
    }
    mapAroundAxis(object, axis);
}

// ---- uv edits -------------------------------------------------------------

namespace {

// Start of the minimum and maximum searches; values must lie within this magnitude for the first
// one to replace it.
constexpr float kSearchStart = 10000000.0f;

// Applies f(u, v) to every marked vertex after the selection.
template <typename F>
void editMarked(MeshObject* object, F f)
{
    // Marks are rebuilt on each call, so leftovers from an earlier operation have no influence.
    // They remain valid afterwards, which mapperScaleYDiv2AndHalf depends on.
    applyMapperSelection(object);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark != 0) f(vertex.uv);
    }
}

// Maps (s, t) relative to the uv box through turn(s, t) -> (s', t'). An axis
// of zero extent reads 0 and is not written.
template <typename F>
void turnInBox(MeshObject* object, F turn)
{
    applyMapperSelection(object);
    // The box must be taken before the loop starts writing, or later vertices would be measured
    // against coordinates already turned.
    UvBox box = markedUvBox(object);
    float w = box.maxU - box.minU;
    float h = box.maxV - box.minV;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        float s = w != 0.0f ? (vertex.uv.x - box.minU) / w : 0.0f;
        float t = h != 0.0f ? (vertex.uv.y - box.minV) / h : 0.0f;
        Vector2 r = turn(s, t);
        // Going back through the same width and height keeps the result of a quarter turn inside
        // the original box, stretched where the box is not square. In a box 4 wide and 1 high at
        // the origin, a left turn takes (4, 1) to s = t = 1, then (1, 0), then (4, 0).
        if (w != 0.0f) vertex.uv.x = box.minU + r.x * w;
        if (h != 0.0f) vertex.uv.y = box.minV + r.y * h;
    }
}

}  // namespace

// Reads the marks as they stand, so a selection pass must come first. With no vertex marked, the
// box comes back inverted, minimum above maximum; callers loop over marked vertices only and then
// never use it.
UvBox markedUvBox(const MeshObject* object)
{
    UvBox box = {kSearchStart, kSearchStart, -kSearchStart, -kSearchStart};
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        box.minU = std::fmin(box.minU, vertex.uv.x);
        box.maxU = std::fmax(box.maxU, vertex.uv.x);
        box.minV = std::fmin(box.minV, vertex.uv.y);
        box.maxV = std::fmax(box.maxV, vertex.uv.y);
    }
    return box;
}

// Subtracts from the largest u in the selection, not from 1: the largest u goes to 0 and the
// smallest to the width of the range, so 2 to 3 becomes 1 to 0.
void mapperInvertLocalX(MeshObject* object)
{
    applyMapperSelection(object);
    // Read once before the loop, since the writes change the maximum.
    float maxU = markedUvBox(object).maxU;
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.x = maxU - object->vertices[i].uv.x;
    }
}

// Does for v what mapperInvertLocalX does for u.
void mapperInvertLocalY(MeshObject* object)
{
    applyMapperSelection(object);
    float maxV = markedUvBox(object).maxV;
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.y = maxV - object->vertices[i].uv.y;
    }
}

// Quarter turn about (0.5, 0.5) in plain uv space: (1, 0) goes to (0, 0). Both old values are read
// before the assignment, and mapperRotateRight90 undoes it exactly up to rounding.
void mapperRotateLeft90(MeshObject* object)
{
    editMarked(object, [](Vector2& uv) { uv = {uv.y, 1.0f - uv.x}; });
}

void mapperRotateRight90(MeshObject* object)
{
    editMarked(object, [](Vector2& uv) { uv = {1.0f - uv.y, uv.x}; });
}

// The same turn as mapperRotateLeft90, but relative to the selection's own uv box, so the
// selection keeps its place in the texture.
void mapperRotateLocalLeft90(MeshObject* object)
{
    turnInBox(object, [](float s, float t) { return Vector2{t, 1.0f - s}; });
}

void mapperRotateLocalRight90(MeshObject* object)
{
    turnInBox(object, [](float s, float t) { return Vector2{1.0f - t, s}; });
}

void mapperRotateLocal45(MeshObject* object, float degrees)
{
    // Leaving here, before the selection pass, keeps uv, tags and marks untouched.
    if (!std::isfinite(degrees)) return;
    float c = std::cos(degrees * kPi / 180.0f);
    float s = std::sin(degrees * kPi / 180.0f);
    // The shrink lets a square turned by 45 degrees fit the box again: corner (1, 1) has a = b =
    // 0.5 and goes to (1, 0.5). It applies at every angle, so 0 degrees still draws that corner in
    // to about (0.854, 0.854).
    const float invSqrt2 = 1.0f / std::sqrt(2.0f);
    // In box-relative coordinates (a, b) = (s - 1/2, t - 1/2) the turn is
    // (a c + b s, b c - a s) / sqrt 2 about the centre.
    turnInBox(object, [&](float bs, float bt) {
        float a = bs - 0.5f;
        float b = bt - 0.5f;
        return Vector2{0.5f + (a * c + b * s) * invSqrt2, 0.5f + (b * c - a * s) * invSqrt2};
    });
}

// Scales about the uv origin, not about the middle of the selection. A factor that is not finite
// changes nothing, marks included.
void mapperScale(MeshObject* object, float su, float sv)
{
    if (!std::isfinite(su) || !std::isfinite(sv)) return;
    editMarked(object, [&](Vector2& uv) { uv = {uv.x * su, uv.y * sv}; });
}

// Works on every vertex whatever the selection, and leaves tags and marks alone.
void scaleTexCoords(MeshObject* object, float su, float sv)
{
    if (!object) return;
    for (int i = 0; i < object->vertexCount; i++) {
        Vector2& uv = object->vertices[i].uv;
        uv = {uv.x * su, uv.y * sv};
    }
}

// Squeezes v from 0..1 into 0.5..1, so 0.2 becomes 0.6. The second loop uses the marks mapperScale
// has just set.
void mapperScaleYDiv2AndHalf(MeshObject* object)
{
    mapperScale(object, 1.0f, 0.5f);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.y += 0.5f;
    }
}

// ---- projection mappers ---------------------------------------------------

namespace {

struct Box3 {
    Vector3 lo, hi;
};

// Box of the marked vertices only, so a projection spreads the selection over the full 0 to 1
// range. Like markedUvBox it needs a selection pass first.
Box3 markedPositionBox(const MeshObject* object)
{
    Box3 box = {{kSearchStart, kSearchStart, kSearchStart}, {-kSearchStart, -kSearchStart, -kSearchStart}};
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        const Vector3& p = vertex.pos;
        box.lo = {std::fmin(box.lo.x, p.x), std::fmin(box.lo.y, p.y), std::fmin(box.lo.z, p.z)};
        box.hi = {std::fmax(box.hi.x, p.x), std::fmax(box.hi.y, p.y), std::fmax(box.hi.z, p.z)};
    }
    return box;
}

// (p - lo) / (hi - lo) on one axis; false (and nothing) for a zero extent.
bool normalised(float p, float lo, float hi, float* out)
{
    float d = hi - lo;
    // On false the target stays unwritten, so callers that pass a uv member directly keep the old
    // coordinate on that axis. Nothing is clamped: a p outside lo..hi gives a value outside 0..1.
    if (d == 0.0f || !std::isfinite(d)) return false;
    *out = (p - lo) / d;
    return true;
}

// The vertex flags are cleared only on request, as some mappers leave them as they found them.
void clearTagsAndMarks(MeshObject* object, bool flags)
{
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].mark = 0;
        if (flags) object->vertices[i].flag = 0;
    }
}

}  // namespace

// Projects the selection flat along one axis: type 0 takes u from x and v from z, so with x from 2
// to 6, a vertex at x = 3 gets u = 0.25. Another type leaves uv alone, though the selection pass
// has already run. Tags and marks stay set on return.
void mapperAxisPlane(MeshObject* object, int type)
{
    applyMapperSelection(object);
    if (type < 0 || type > 2) return;
    Box3 box = markedPositionBox(object);
    // Axis pairs per type: (x, z), (y, z), (x, y).
    static const int kAxes[3][2] = {{0, 2}, {1, 2}, {0, 1}};
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        int a = kAxes[type][0];
        int b = kAxes[type][1];
        normalised(component(vertex.pos, a), component(box.lo, a), component(box.hi, a), &vertex.uv.x);
        normalised(component(vertex.pos, b), component(box.lo, b), component(box.hi, b), &vertex.uv.y);
    }
}

// Box mapping decided per vertex: the largest component of the vertex normal picks the projection.
// The normals are read as stored, so they must be up to date before the call.
void mapperBound(MeshObject* object)
{
    applyMapperSelection(object);
    Box3 box = markedPositionBox(object);
    bool havePrevious = false;
    Vector2 previous = {0.0f, 0.0f};
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        float nx = std::fabs(vertex.normal.x);
        float ny = std::fabs(vertex.normal.y);
        float nz = std::fabs(vertex.normal.z);
        // The strict comparisons leave -1 for a tie, as with a normal of (0.7, 0.7, 0).
        int side = -1;
        if (nx > ny && nx > nz) {
            side = 0;
        } else if (ny > nx && ny > nz) {
            side = 1;
        } else if (nz > nx && nz > ny) {
            side = 2;
        }
        // An undecided vertex copies the uv of the marked vertex before it in index order, so the
        // result depends on vertex order.
        if (side < 0 && havePrevious) {
            vertex.uv = previous;
            continue;
        }
        if (side < 0) side = 1;  // the first marked vertex: the y projection
        // Axis pairs per side: x (z, y), y (z, x), z (x, y).
        static const int kAxes[3][2] = {{2, 1}, {2, 0}, {0, 1}};
        int a = kAxes[side][0];
        int b = kAxes[side][1];
        normalised(component(vertex.pos, a), component(box.lo, a), component(box.hi, a), &vertex.uv.x);
        normalised(component(vertex.pos, b), component(box.lo, b), component(box.hi, b), &vertex.uv.y);
        previous = vertex.uv;
        havePrevious = true;
    }
    clearTagsAndMarks(object, false);
}

void mapperOrtho(MeshObject* object)
{
    applyMapperSelection(object);
    // The box builder leaves mark 1 on exactly the vertices of the tag-1 faces.
    BoxTreeCounter counter = {0, 0};
    BoxTreeNode* box = buildBoxTree(&counter, object, 1, 0);
    if (!box) return;
    // The axes are copied out because the tree is freed before they are used.
    const Vector3 a0 = box->axis[0];
    // Of the two remaining axes, the one with the larger y component, sign included, carries v.
    const Vector3 av = box->axis[1].y > box->axis[2].y ? box->axis[1] : box->axis[2];
    freeBoxTree(nullptr, box);
    // The ranges are measured anew along the chosen axes, so the marked vertices fill 0 to 1 in
    // both directions.
    float lo0 = kSearchStart, hi0 = -kSearchStart, loV = kSearchStart, hiV = -kSearchStart;
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        const float p0 = mapping::dot(vertex.pos, a0), pv = mapping::dot(vertex.pos, av);
        lo0 = std::fmin(lo0, p0);
        hi0 = std::fmax(hi0, p0);
        loV = std::fmin(loV, pv);
        hiV = std::fmax(hiV, pv);
    }
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        normalised(mapping::dot(vertex.pos, a0), lo0, hi0, &vertex.uv.x);
        normalised(mapping::dot(vertex.pos, av), loV, hiV, &vertex.uv.y);
    }
    clearTagsAndMarks(object, false);
}

// Maps from the world positions against a box given by the caller, so several objects can share
// one mapping. The world positions must be current, as nothing here computes them.
void mapperBoundsXYZ(MeshObject* object, Vector3 mini, Vector3 maxi)
{
    if (!mapping::finite(mini) || !mapping::finite(maxi)) return;
    applyMapperSelection(object);
    // Absolute extents let mini and maxi arrive swapped on an axis; normalised still gives 0 at
    // mini and 1 at maxi.
    float ex = std::fabs(maxi.x - mini.x);
    float ey = std::fabs(maxi.y - mini.y);
    float ez = std::fabs(maxi.z - mini.z);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark == 0) continue;
        const Vector3& w = vertex.world;
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        bool hasX = normalised(w.x, mini.x, maxi.x, &x);
        bool hasY = normalised(w.y, mini.y, maxi.y, &y);
        bool hasZ = normalised(w.z, mini.z, maxi.z, &z);
        // The thinnest axis is the one projected away: extents 1, 5, 5 take u from z and v from y.
        // When no single axis is thinnest, as with a cube, the last branch uses x and z.
        if (ex < ey && ex < ez) {
            if (hasZ) vertex.uv.x = z;
            if (hasY) vertex.uv.y = y;
        } else if (ey < ex && ey < ez) {
            if (hasX) vertex.uv.x = x;
            if (hasZ) vertex.uv.y = 1.0f - z;
        } else if (ez < ex && ez < ey) {
            if (hasX) vertex.uv.x = x;
            if (hasY) vertex.uv.y = y;
        } else {
            if (hasX) vertex.uv.x = x;
            if (hasZ) vertex.uv.y = z;
        }
    }
    // The selection is used up here, so a second call would map the whole mesh.
    for (int i = 0; i < object->faceCount; i++) object->faces[i].select = 0;
    clearTagsAndMarks(object, true);
}

// Longitude around y becomes u, and latitude becomes v, from 0 at the -y pole to 1 at the +y pole.
// The point (0, 0, 2) gets (0, 0.5) and (1, 0, 0) gets (0.25, 0.5).
void mapperSpherical(MeshObject* object)
{
    bool anySelected = false;
    for (int i = 0; i < object->faceCount; i++) anySelected |= object->faces[i].select != 0;
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = anySelected ? object->faces[i].select : 1;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        if (face.tag == 0 || !mapping::faceValid(object, f)) continue;
        Vector2 uv[3];
        bool nearEnd = false;
        for (int k = 0; k < 3; k++) {
            const Vector3& p = object->vertices[face.v[k]].pos;
            float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            if (!(r > 0.0f)) {
                uv[k] = {0.0f, 0.0f};  // no direction at the origin
                continue;
            }
            // Rounding can push the ratio just past 1, where asin would return NaN; hence the
            // clamp.
            float latitude = std::asin(std::fmax(-1.0f, std::fmin(1.0f, p.y / r)));
            uv[k] = {cylinderAngle(p.x, p.z) / kTwoPi, (kPi / 2.0f + latitude) / kPi};
            nearEnd |= uv[k].x > 0.85f;
        }
        for (int k = 0; k < 3; k++) {
            // The same seam correction as in mapAroundAxis.
            if (nearEnd && uv[k].x < 0.15f) uv[k].x += 1.0f;
            object->vertices[face.v[k]].uv = uv[k];
        }
    }
    clearTagsAndMarks(object, true);
}

// ---- region planar and radial mappers --------------------------------------

namespace {

// Selects how a region grows from its seed face: through tagCoplanarFaces or tagConnectedFaces.
enum class Grouping { Coplanar, Connected };
// Planar lays U along the supporting edge and V across it; Radial derives the frame from the
// group's summed normals and the horizontal direction of its position.
enum class Frame { Planar, Radial };

Vector3 positionOf(const MeshObject* object, int v) { return object->vertices[v].pos; }

// Origin and extents of a frame (U, V) over both ends of every live boundary
// entry, measured from p_h.
void frameOrigin(const MeshObject* object, const EdgeSet& set, Vector3 ph, Vector3 U, Vector3 V, Vector3* origin,
                 float* eu, float* ev)
{
    using namespace mapping;
    // Starting at 0 counts p_h itself, which has distance 0 on both axes. If the projections on U
    // run from -3 to 2, the origin moves by -3 and the extent becomes 5.
    float s = 0.0f;
    float r = 0.0f;
    for (int e = 0; e < set.count; e++) {
        for (int end = 0; end < 2; end++) {
            Vector3 d = sub(positionOf(object, end ? set.items[e].b : set.items[e].a), ph);
            s = std::fmin(s, dot(U, d));
            r = std::fmin(r, dot(V, d));
        }
    }
    *origin = add(ph, add(scale(U, s), scale(V, r)));
    *eu = 0.0f;
    *ev = 0.0f;
    for (int e = 0; e < set.count; e++) {
        for (int end = 0; end < 2; end++) {
            Vector3 d = sub(positionOf(object, end ? set.items[e].b : set.items[e].a), *origin);
            *eu = std::fmax(*eu, std::fabs(dot(U, d)));
            *ev = std::fmax(*ev, std::fabs(dot(V, d)));
        }
    }
}

// Indexes the vertices without a range test, relying on mapRegions to keep faces with bad corners
// out of the groups.
void markGroupVertices(MeshObject* object, int g)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (face.tag != g) continue;
        for (int k = 0; k < 3; k++) object->vertices[face.v[k]].mark = 1;
    }
}

// The first supporting boundary entry: every other boundary end lies behind
// the edge's outward normal n x (p_h - p_o). -1 when none qualifies or an
// entry has no live successor (a face repeating a vertex index).
int findSupportingEdge(const MeshObject* object, EdgeSet& set, Vector3 n)
{
    using namespace mapping;
    for (int e = 0; e < set.count; e++) {
        EdgeListEntry& entry = set.items[e];
        // The edge and its successor are flagged during the test; every way out sets the flags
        // back to 0.
        entry.flag = 1;
        int next = edgeSetFindFrom(&set, entry.b);
        if (next < 0) {
            entry.flag = 0;
            return -1;
        }
        set.items[next].flag = 1;
        int o = entry.a;
        int h = entry.b;
        int k = set.items[next].b;
        Vector3 po = positionOf(object, o);
        // With n = (0, 0, 1) and an edge from (0, 0, 0) to (1, 0, 0), m is (0, 1, 0): a boundary
        // end at y = 2 rules the edge out, one at y = -2 does not.
        Vector3 m = normalized(cross(n, sub(positionOf(object, h), po)));
        bool supporting = true;
        for (int j = 0; j < set.count && supporting; j++) {
            for (int end = 0; end < 2; end++) {
                int p = end ? set.items[j].b : set.items[j].a;
                // The edge's own ends and the far end of the next edge take no part in the test.
                if (p == o || p == h || p == k) continue;
                if (dot(m, sub(positionOf(object, p), po)) > toleranceSmall) {
                    supporting = false;
                    break;
                }
            }
        }
        entry.flag = 0;
        set.items[next].flag = 0;
        if (supporting) return e;
    }
    return -1;
}

// Maps group g from its supporting edge; a group without one keeps its uv.
void mapGroup(MeshObject* object, int g, int seed, Frame frame)
{
    using namespace mapping;
    Vector3 n = object->faces[seed].normal;
    int count = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (face.tag != g) continue;
        count++;
        // A face with a collapsed normal must not set the plane, so only normals longer than 0.5
        // count. The last such face in the group wins, and the seed's normal is the fallback.
        if (length(face.normal) > 0.5f) n = face.normal;
    }
    EdgeSet set;
    EdgeSet_construct(&set);
    edgeSetInit(&set, 3 * (count + 1));
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (face.tag != g) continue;
        // Toggling cancels an edge that two faces of the group share, so what remains in the set
        // is the group's outline.
        edgeSetToggle(&set, face.v[0], face.v[1]);
        edgeSetToggle(&set, face.v[1], face.v[2]);
        edgeSetToggle(&set, face.v[2], face.v[0]);
    }
    // A closed region, such as a whole cube under mapperClose, has no outline left and so nothing
    // to build a frame from.
    int e = set.count >= 3 ? findSupportingEdge(object, set, n) : -1;
    if (e < 0) {
        edgeSetFree(&set);
        return;
    }
    Vector3 po = positionOf(object, set.items[e].a);
    Vector3 ph = positionOf(object, set.items[e].b);
    Vector3 U;
    Vector3 V;
    if (frame == Frame::Planar) {
        U = normalized(sub(po, ph));
        // This is the reverse of the m tested in findSupportingEdge, so V points to the side where
        // the rest of the outline lies.
        V = normalized(cross(n, U));
    } else {
        Vector3 a = normalized(sub(po, ph));
        markGroupVertices(object, g);
        Vector3 b = {0.0f, 0.0f, 0.0f};
        Vector3 N = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < object->vertexCount; i++) {
            if (object->vertices[i].mark != 1) continue;
            b = add(b, object->vertices[i].pos);
            N = add(N, object->vertices[i].normal);
        }
        N = normalized(N);
        Vector3 c = normalized(cross(N, a));
        // Dropping y leaves the horizontal direction from the object's origin towards the group; V
        // is to follow it as closely as the frame allows.
        b.y = 0.0f;
        b = normalized(b);
        // A turn is needed only when a lies closer to b than c does. Absolute values are compared,
        // so opposite directions count alike, and the sign is settled afterwards.
        if (std::fabs(dot(a, b)) > std::fabs(dot(c, b))) {
            // Turn the frame about N by quarter turns until c faces b best.
            float best = -10000.0f;
            Vector3 bestA = a;
            Vector3 bestC = c;
            for (int r = 0; r < 4; r++) {
                Matrix4 turn;
                mat4Identity(&turn);
                mat4MulAxisAngle(&turn, &N, r * kPi / 2.0f);
                Vector3 ta = transformDirection(a, turn);
                Vector3 tc = transformDirection(c, turn);
                float value = std::fabs(dot(tc, b));
                if (value > best) {
                    best = value;
                    bestA = ta;
                    bestC = tc;
                }
            }
            a = bestA;
            c = bestC;
        }
        if (dot(c, b) < 0.0f) c = scale(c, -1.0f);
        U = a;
        V = c;
    }
    Vector3 origin;
    float eu;
    float ev;
    frameOrigin(object, set, ph, U, V, &origin, &eu, &ev);
    // The planar branch has not marked the group yet, so the marks are set here for both frames.
    markGroupVertices(object, g);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        if (vertex.mark != 1) continue;
        Vector3 d = sub(vertex.pos, origin);
        // An axis without extent keeps its old coordinate instead of dividing by zero. A vertex
        // shared by two groups ends with the uv of the later one.
        if (eu != 0.0f) vertex.uv.x = dot(U, d) / eu;
        if (ev != 0.0f) vertex.uv.y = dot(V, d) / ev;
    }
    edgeSetFree(&set);
}

// Has to differ from 0, which means not yet grouped, and from every group number, which count up
// from 1.
constexpr int kExcluded = kNotSet;

// Prepares normals and tags, then repeatedly takes the first ungrouped face as a seed, grows a
// group from it and maps that group at once. Tags hold the group numbers for the whole run and are
// cleared at the end.
void mapRegions(MeshObject* object, Grouping grouping, Frame frame)
{
    bool selection = false;
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].tag = 0;
        selection |= object->faces[f].select != 0;
    }
    // Normals are refreshed before any grouping because mapGroup reads both face and vertex
    // normals.
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    if (grouping == Grouping::Connected) computeFaceNeighbours(object);
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        // Faces naming a vertex outside the array are never grouped.
        if ((selection && face.select == 0) || !mapping::faceValid(object, f)) face.tag = kExcluded;
    }
    // The seed index never needs to go back, since a tag that has become non-zero does not return
    // to 0 inside this loop.
    int seed = 0;
    for (int g = 1;; g++) {
        while (seed < object->faceCount && object->faces[seed].tag != 0) seed++;
        if (seed >= object->faceCount) break;
        if (grouping == Grouping::Coplanar) {
            tagCoplanarFaces(object, seed, seed, g);
        } else {
            tagConnectedFaces(object, seed, seed, g);
        }
        // Tagging the seed here guarantees progress even if the grouping call left it out;
        // otherwise the same seed would be found forever.
        object->faces[seed].tag = g;
        mapGroup(object, g, seed, frame);
    }
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].mark = 0;
        object->vertices[i].flag = 0;
    }
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        // The selection must be written back before mapperInvertY, which reads it again. Selected
        // faces come back as 1, except those excluded for a bad corner.
        face.select = (selection && face.tag != kExcluded) ? 1 : 0;
        face.tag = 0;
    }
    if (frame == Frame::Planar) {
        // The flip's own selection step leaves tags and marks set: the
        // mappers end with both cleared.
        mapperInvertY(object);
        clearTagsAndMarks(object, false);
    }
}

}  // namespace

// Each flat region gets its own projection, with v flipped at the end.
void mapperPlanar(MeshObject* object) { mapRegions(object, Grouping::Coplanar, Frame::Planar); }
// A connected region may bend, yet it is projected whole through a single frame.
void mapperClose(MeshObject* object) { mapRegions(object, Grouping::Connected, Frame::Planar); }
// The radial variants skip the final flip of v.
void mapperPlanarRadial(MeshObject* object) { mapRegions(object, Grouping::Coplanar, Frame::Radial); }
void mapperCloseRadial(MeshObject* object) { mapRegions(object, Grouping::Connected, Frame::Radial); }
