// The capped plane cuts.
#include "mesh/plane_cut.h"

#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "mesh/mesh_boolean.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_split.h"
#include "mesh/tag_weld.h"

// Cuts an object by a plane into two capped halves, in two stages. The first stage works on a copy
// that is baked and scaled to a unit box: a boolean with a cutter triangle gives the cap, a split
// gives the two parts, and all three wait in a PlaneCutStage. The second stage joins the cap to
// one part, simplifies the result and scales it back. The halves share the cap and the source
// read-only and each has its own part, so they can be finished on different threads, but the
// source must outlive both. This flag affects face-plane cuts only.
std::atomic<int> breakDownMode{0};

namespace {

constexpr float kCutterRadius = 1.732f;
constexpr float kDownShift = 0.2f;
constexpr int kTextureSlots = 448;

Vector3 rotateRow(const Matrix4& m, Vector3 p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
            p.x * m[2] + p.y * m[6] + p.z * m[10]};
}

Vector3 normalised(Vector3 v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negated comparison so that a NaN length also returns the vector unchanged;
    // startCut then rejects it.
    if (!(l > 0.0f)) return v;
    return {v.x / l, v.y / l, v.z / l};
}

bool finite(float v) { return std::isfinite(v); }

// Attributes stamped on the cutter's faces before the cut; the defaults apply when the object's
// faces supply nothing better.
struct CutterFace {
    int16_t texture = 0;
    int16_t texture2 = -1;  // no face names a valid second texture
    uint8_t ref = 0;
    int32_t group = 1;
};

// Also clears every face tag of the copy. The second texture comes from the last face that has a
// valid one, while texture and ref come from the very last face. The group is one above the
// largest, so the cutter shares none with the object: groups 0, 3 and 2 give 4.
CutterFace cutterFaceOf(MeshObject* copy)
{
    CutterFace c;
    int32_t largest = 0;
    for (int i = 0; i < copy->faceCount; i++) {
        MeshFace& f = copy->faces[i];
        f.tag = 0;
        // The unsigned cast turns -1 into 65535, so one comparison rejects both negative and too
        // large slots.
        if (static_cast<uint16_t>(f.texture2) < kTextureSlots) c.texture2 = f.texture2;
        if (f.group > largest) largest = f.group;
    }
    if (copy->faceCount > 0) {
        const MeshFace& last = copy->faces[copy->faceCount - 1];
        c.texture = last.texture;
        c.ref = last.ref;
    }
    c.group = largest + 1;
    return c;
}

// Appends the part after the cap in a new object that the caller owns. Part indices shift by the
// cap's vertex count: after a cap of 3 vertices, a part face 0, 1, 2 becomes 3, 4, 5. Nothing is
// welded here, so vertices along the seam stay doubled.
MeshObject* merge(const MeshObject* cap, const MeshObject* part, bool reverseCap)
{
    MeshObject* o = newMeshObject();
    std::strcpy(o->name, "OBJ");
    const int nv = cap->vertexCount + part->vertexCount, nf = cap->faceCount + part->faceCount;
    MeshObject_allocate(o, nv, nf);
    auto copyVertices = [&](const MeshObject* from, int base) {
        for (int i = 0; i < from->vertexCount; i++) {
            o->vertices[base + i].pos = from->vertices[i].pos;
            o->vertices[base + i].normal = from->vertices[i].normal;
            o->vertices[base + i].uv = from->vertices[i].uv;
        }
    };
    copyVertices(cap, 0);
    copyVertices(part, cap->vertexCount);
    auto copyFaces = [&](const MeshObject* from, int faceBase, int vertexBase, bool reverse) {
        for (int i = 0; i < from->faceCount; i++) {
            const MeshFace& s = from->faces[i];
            MeshFace& d = o->faces[faceBase + i];
            d.v[0] = s.v[0] + vertexBase;
            // Swapping two corners reverses the winding, and the normal is negated to match. This
            // lets one cap close both halves, facing opposite ways.
            d.v[1] = (reverse ? s.v[2] : s.v[1]) + vertexBase;
            d.v[2] = (reverse ? s.v[1] : s.v[2]) + vertexBase;
            d.normal = reverse ? Vector3{-s.normal.x, -s.normal.y, -s.normal.z} : s.normal;
            d.texture = s.texture;
            d.texture2 = s.texture2;
            d.group = s.group;
            d.tag = s.tag;
            d.ref = s.ref;
        }
    };
    copyFaces(cap, 0, 0, reverseCap);
    copyFaces(part, cap->faceCount, cap->vertexCount, false);
    refreshFaceVertexPointers(o);
    return o;
}

// One half: the cap merged with its part (or the cap alone), simplified and
// put back into the object's frame at the mean of its vertices.
void finishHalf(const MeshObject* cap, MeshObject* part, bool reversed, const MeshObject* source, Vector3 c, Vector3 s,
                bool named, MeshObject** slot)
{
    // Either way j is a private copy, because the cap is still needed for the other half.
    MeshObject* j = part ? merge(cap, part, reversed) : MeshObject_duplicate(cap);
    MeshObject* k = simplifyMeshUntilStable(j);
    deleteMeshObject(j);
    // An empty half leaves the slot unwritten, so it keeps what the caller put there;
    // breakMeshIntoLeaves starts its slots as null.
    if (!k || k->faceCount < 1) {
        deleteMeshObject(k);
        return;
    }
    computeObjectWorldVertices(k);
    for (int i = 0; i < k->vertexCount; i++) {
        MeshVertex& v = k->vertices[i];
        // Undoes normaliseObjectFrame, reading the world fields filled just above. With centre 10
        // and size 4, x = 12 had become 0.5, and 4 * 0.5 + 10 gives 12 again.
        v.pos = {s.x * v.world.x + c.x, s.y * v.world.y + c.y, s.z * v.world.z + c.z};
        v.mark = 0;
    }
    const Vector3 a = centerObjectOnMean(k);
    k->reflective = source->reflective;
    k->position = a;
    k->rotation = source->rotation;
    if (named) copyObjectName(k, source);
    *slot = k;
}

// FacePlane derives its normal from a face's centroid and three angles and cuts through the box
// centre; GivenPlane uses the caller's point and normal. They also differ on a bad frame or
// normal: the first returns the object whole, the second returns two nulls.
enum class CutKind { FacePlane, GivenPlane };

// Returns true only when the stage holds a cut whose halves still have to be finished. On false
// there is nothing to finish, and the slots, if both were given, already hold the outcome.
bool startCut(const MeshObject* object, CutKind kind, int face, float ea, float eb, float ec, Vector3 point,
              Vector3 normal, float sign, PlaneCutStage* stage, MeshObject** first, MeshObject** second)
{
    if (!first || !second) return false;
    const bool facePlane = kind == CutKind::FacePlane;
    if (!object || !object->vertices || !object->faces || object->vertexCount <= 0 || object->faceCount <= 0) {
        *first = *second = nullptr;
        return false;
    }
    auto uncut = [&] {
        *first = MeshObject_duplicate(object);
        *second = nullptr;
    };
    MeshObject* copy = MeshObject_duplicate(object);
    // Baking comes before measuring, so the box is that of the placed object and a given plane's
    // point can be converted with the same centre and size.
    bakeObjectPlacement(copy);
    Vector3 c, s;
    if (!objectBoxFrame(copy, &c, &s) || (facePlane && (face < 0 || face >= copy->faceCount))) {
        deleteMeshObject(copy);
        if (facePlane) uncut();
        else *first = *second = nullptr;
        return false;
    }
    normaliseObjectFrame(copy, c, s);
    const CutterFace attributes = cutterFaceOf(copy);

    Vector3 n;
    if (facePlane) {
        const MeshFace& f = copy->faces[face];
        Vector3 g = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 3; k++) {
            const Vector3 p = copy->vertices[f.v[k]].pos;
            g = {g.x + p.x / 3.0f, g.y + p.y / 3.0f, g.z + p.z / 3.0f};
        }
        // The direction runs from the box centre, the origin of this frame, to the face's
        // centroid; the face's own normal is not used. With zero angles a centroid straight along
        // +z gives the plane normal (0, 0, -1).
        g = normalised(g);
        Matrix4 e;
        mat4Identity(&e);
        mat4MulEulersDegrees(&e, ea, eb, ec);
        const Vector3 r = rotateRow(e, g);
        n = normalised({-r.x, -r.y, -r.z});
    } else {
        n = normalised({sign * normal.x, sign * normal.y, sign * normal.z});
    }
    // A normalised vector has a squared length near 1, so 0.5 separates it from the zero vector
    // that normalised passes through. The negated test also catches a NaN.
    if (!(n.x * n.x + n.y * n.y + n.z * n.z > 0.5f) || !finite(n.x) || !finite(n.y) || !finite(n.z)) {
        deleteMeshObject(copy);
        if (facePlane) uncut();
        else *first = *second = nullptr;
        return false;
    }

    MeshObject* cutter = newMeshObject();
    makeTriangleMesh(cutter, kCutterRadius);
    for (int i = 0; i < cutter->faceCount; i++) {
        cutter->faces[i].texture = attributes.texture;
        cutter->faces[i].texture2 = attributes.texture2;
        cutter->faces[i].ref = attributes.ref;
        cutter->faces[i].group = attributes.group;
    }
    const Vector3 origin = {0.0f, 0.0f, 0.0f};
    Matrix4 o;
    mat4Identity(&o);
    mat4MulOrientY(&o, &origin, &n);
    if (facePlane) {
        // A face plane needs only the orientation, as it stays at the box centre.
        transformLocalVertices(cutter, &o, &o);
    } else {
        Matrix4 placed = o;
        // The point takes the same mapping as the vertices: with centre 10 and size 4, x = 11
        // becomes 0.25.
        mat4AddTranslation(&placed, (point.x - c.x) / s.x, (point.y - c.y) / s.y, (point.z - c.z) / s.z);
        transformLocalVertices(cutter, &placed, &o);
    }
    cutter->position = cutter->rotation = origin;

    // Raising the copy instead of lowering the cutter makes the plane meet the object 0.2 of its
    // height below the box centre. This must happen before the boolean and the split, so that both
    // see the same geometry.
    if (facePlane && breakDownMode.load(std::memory_order_relaxed))
        for (int i = 0; i < copy->vertexCount; i++) copy->vertices[i].pos.y += kDownShift;

    MeshSplitContext context;
    initMeshSplitContext(&context);
    MeshObject* cap = booleanMeshByMesh(&context, cutter, copy, 1, 1.0f, -0.1f, 1);
    // The context is used again for the split, so the tree of the boolean is cleared first.
    clearSplitTree(&context);
    // Without a cap there is nothing to close the halves with, so both kinds of cut return the
    // object whole as the first half.
    if (!cap) {
        deleteMeshObject(copy);
        deleteMeshObject(cutter);
        uncut();
        return false;
    }
    // Frees whatever an earlier cut left in the stage before its pointers are overwritten.
    stage->clear();
    stage->source = object;
    stage->cap = cap;
    stage->centre = c;
    stage->size = s;
    stage->named = !facePlane;
    // Only the split of a face-plane cut runs with a zero factor; the boolean above has already
    // run with the context's initial value.
    if (facePlane) context.treeToleranceFactor = 0.0f;
    splitMeshByMesh(&context, copy, cutter, 1, 1.0f, 0.0f, &stage->parts[0], &stage->parts[1]);
    context.treeToleranceFactor = 1.0f;
    clearSplitTree(&context);
    deleteMeshObject(copy);
    deleteMeshObject(cutter);
    return true;
}

void commonCut(const MeshObject* object, CutKind kind, int face, float ea, float eb, float ec, Vector3 point,
               Vector3 normal, float sign, MeshObject** first, MeshObject** second)
{
    PlaneCutStage stage;
    // When startCut returns false it has already dealt with the slots, so there is nothing to
    // finish.
    if (!startCut(object, kind, face, ea, eb, ec, point, normal, sign, &stage, first, second)) return;
    finishPlaneCutHalf(&stage, 0, first);
    finishPlaneCutHalf(&stage, 1, second);
}

}  // namespace

// A box from 2 to 6 on an axis gives centre 4 and size 4. Returns false when a size is zero,
// negative or not finite, or the centre is not finite; the outputs are written even then. A flat
// object lying along an axis plane therefore fails.
bool objectBoxFrame(const MeshObject* object, Vector3* centre, Vector3* size)
{
    Vector3 lo, hi;
    localVertexBox(object, &lo, &hi);
    *centre = {(lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (lo.z + hi.z) / 2.0f};
    *size = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    const float v[3] = {size->x, size->y, size->z};
    for (float x : v)
        if (!(x > 0.0f) || !finite(x)) return false;
    return finite(centre->x) && finite(centre->y) && finite(centre->z);
}

// Maps the box to -0.5..0.5 on each axis: with centre 4 and size 4, x = 2 becomes -0.5 and x = 6
// becomes 0.5. Every size must be non-zero, which a true result of objectBoxFrame ensures.
void normaliseObjectFrame(MeshObject* object, Vector3 c, Vector3 s)
{
    for (int i = 0; i < object->vertexCount; i++) {
        Vector3& p = object->vertices[i].pos;
        p = {(p.x - c.x) / s.x, (p.y - c.y) / s.y, (p.z - c.z) / s.z};
    }
}

void bakeObjectPlacement(MeshObject* object)
{
    Matrix4 r, t;
    mat4Identity(&r);
    mat4MulEulersDegrees(&r, object->rotation.x, object->rotation.y, object->rotation.z);
    t = r;
    mat4AddTranslation(&t, object->position.x, object->position.y, object->position.z);
    transformLocalVertices(object, &t, &r);
    // The placement is now in the vertices, so it is zeroed to keep it from being applied twice.
    object->position = {0.0f, 0.0f, 0.0f};
    object->rotation = {0.0f, 0.0f, 0.0f};
}

void PlaneCutStage::clear()
{
    deleteMeshObject(parts[0]);
    deleteMeshObject(parts[1]);
    deleteMeshObject(cap);
    // Nulling the pointers keeps a second clear from freeing them again and, through the null cap,
    // turns finishPlaneCutHalf into a no-op.
    parts[0] = parts[1] = cap = nullptr;
    source = nullptr;
}

bool startFacePlaneCut(const MeshObject* node, int face, float a, float b, float c, PlaneCutStage* stage,
                       MeshObject** first, MeshObject** second)
{
    // The point, normal and sign are placeholders that this kind of cut does not read.
    return startCut(node, CutKind::FacePlane, face, a, b, c, {}, {}, 1.0f, stage, first, second);
}

// Call it once per half: the part is freed here, and a repeated call would deliver the cap alone.
// The cap stays in the stage for the other half until clear.
void finishPlaneCutHalf(PlaneCutStage* stage, int half, MeshObject** slot)
{
    if (!stage->cap || half < 0 || half > 1) return;
    MeshObject*& part = stage->parts[half];
    finishHalf(stage->cap, part, half == 1, stage->source, stage->centre, stage->size, stage->named, slot);
    deleteMeshObject(part);
    part = nullptr;
}

MeshObject* mergeCapAndPart(const MeshObject* cap, const MeshObject* part) { return merge(cap, part, false); }
MeshObject* mergeReversedCapAndPart(const MeshObject* cap, const MeshObject* part) { return merge(cap, part, true); }

void cutObjectByFacePlane(const MeshObject* node, int face, float a, float b, float c, MeshObject** first,
                          MeshObject** second)
{
    commonCut(node, CutKind::FacePlane, face, a, b, c, {}, {}, 1.0f, first, second);
}

void splitObjectByPlane(const MeshObject* object, Vector3 point, Vector3 normal, float sign, MeshObject** first,
                        MeshObject** second)
{
    // The face index and angles are unused here. A sign of -1 flips the normal, turning the plane
    // around without moving it.
    commonCut(object, CutKind::GivenPlane, 0, 0.0f, 0.0f, 0.0f, point, normal, sign, first, second);
}
