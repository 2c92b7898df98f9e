// The object split in two with its cap.
#include "mesh/object_break.h"

#include <algorithm>
#include <cmath>

#include "base/matrix4.h"
#include "mesh/face_groups.h"
#include "mesh/mesh_boolean.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_split.h"
#include "mesh/tag_weld.h"

MeshBuilder breakBuilder = {};

namespace {

// The object split's own context (main thread only).
MeshSplitContext& objectSplitContext()
{
    // Built once, on the first call, and returned by reference. Every break therefore works on the
    // same context, which is why the split tree is cleared after each run.
    static MeshSplitContext context = [] {
        MeshSplitContext c;
        initMeshSplitContext(&c);
        return c;
    }();
    return context;
}

// About 2.29 times the object's radius: a radius of 10 gives a cutter size of about 22.9.
constexpr float kCutterScale = 1.732f * 1.322f;

// Empties the builder, growing it first when cap and part would not fit.
void prepareBuilder(const MeshObject* cap, const MeshObject* part)
{
    // The sums are made in 64 bits so that two large counts cannot overflow before they are
    // compared with the capacities.
    const long long vertices = static_cast<long long>(cap->vertexCount) + (part ? part->vertexCount : 0);
    const long long faces = static_cast<long long>(cap->faceCount) + (part ? part->faceCount : 0);
    if (!breakBuilder.vertices || vertices > breakBuilder.vertexCapacity || faces > breakBuilder.faceCapacity) {
        // Neither capacity ever shrinks. From the starting 30,000 by 30,000, a half that needs
        // 40,000 vertices and 10,000 faces gives a builder of 40,000 by 30,000.
        const int v = static_cast<int>(
            std::max<long long>(vertices, std::max(breakBuilder.vertexCapacity, kBreakBuilderVertices)));
        const int f =
            static_cast<int>(std::max<long long>(faces, std::max(breakBuilder.faceCapacity, kBreakBuilderFaces)));
        MeshBuilder_destroy(&breakBuilder);
        MeshBuilder_init(&breakBuilder, v, f);
    }
    MeshBuilder_reset(&breakBuilder);
}

// Taken from the source's last face: ref and texture go onto the cutter's faces before the cut,
// while texture2 is written to every face of the finished halves.
struct LastFace {
    unsigned char ref = 0;
    int16_t texture = 0;
    int16_t texture2 = 0;
};

void finishHalf(MeshObject* t, const MeshObject* source, const LastFace& last)
{
    for (int i = 0; i < t->vertexCount; i++) t->vertices[i].mark = 0;
    for (int i = 0; i < t->faceCount; i++) t->faces[i].texture2 = last.texture2;
    t->bump = source->bump;
    // The mean has to be read before the vertices are re-centred, since it becomes part of the new
    // position. A local mean of x = 2 on a source at x = 5 places the half at x = 7.
    const Vector3 c = getVerticesMean(t);
    t->position = {c.x + source->position.x, c.y + source->position.y, c.z + source->position.z};
    centerObjectOnMean(t);
    t->rotation = source->rotation;
    copyObjectName(t, source);
    t->kind = source->kind;
    t->drawFlags = source->drawFlags;
}

// cap + part through the builder, simplified and finished into *out.
void buildHalf(const MeshObject* cap, const MeshObject* part, const MeshObject* source, const LastFace& last,
               MeshObject** out)
{
    // cap and part stay the caller's. The emitted mesh m is freed on every path, and only a
    // simplified mesh that still has faces reaches *out. A null part leaves the cap alone in the
    // builder.
    prepareBuilder(cap, part);
    MeshBuilder_appendLocal(&breakBuilder, cap);
    if (part) MeshBuilder_appendLocal(&breakBuilder, part);
    MeshObject* m = MeshBuilder_emit(&breakBuilder);
    if (m && m->faceCount > 0) {
        MeshObject* t = simplifyMeshUntilStableKeepMaps(m);
        if (t && t->faceCount > 0) {
            finishHalf(t, source, last);
            *out = t;
        } else {
            deleteMeshObject(t);
        }
    }
    deleteMeshObject(m);
}

}  // namespace

// A break also works without this call, because prepareBuilder initialises a builder whose
// vertices are null.
void constructBreakBuilder() { MeshBuilder_init(&breakBuilder, kBreakBuilderVertices, kBreakBuilderFaces); }

void releaseBreakBuilder() { MeshBuilder_destroy(&breakBuilder); }

void breakObjectInTwo(const MeshObject* object, float dx, float dy, float dz, float, MeshObject** first,
                      MeshObject** second)
{
    if (!object || !first || !second) return;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The negated comparison also catches NaN. Components near 1e20 overflow when squared in float
    // and are refused as infinite. The face count test also guards the read of the last face
    // below.
    if (!(length > 0.0f) || !std::isfinite(length) || object->faceCount <= 0 || !object->faces) {
        *first = MeshObject_duplicate(object);
        *second = nullptr;
        return;
    }
    const float r = getObjectRadius(object);
    MeshObject* w = MeshObject_duplicate(object);
    computeObjectWorldVertices(w);
    labelFaceGroups(w);
    // h becomes the highest group of the object, and the cutter's faces get h + 1, so they share
    // no group with it: groups up to 3 give the cutter 4.
    int32_t h = 0;
    for (int i = 0; i < w->faceCount; i++) {
        w->faces[i].tag = 0;
        if (w->faces[i].group > h) h = w->faces[i].group;
    }
    LastFace last;
    const MeshFace& lf = w->faces[w->faceCount - 1];
    last.ref = lf.ref;
    last.texture = lf.texture;
    last.texture2 = lf.texture2;

    const Vector3 n = {dx / length, dy / length, dz / length}, origin = {0.0f, 0.0f, 0.0f};
    Matrix4 m;
    mat4Identity(&m);
    mat4MulOrientY(&m, &origin, &n);
    MeshObject* s = newMeshObject();
    makeTriangleMesh(s, r * kCutterScale);
    transformLocalVertices(s, &m, &m);
    for (int i = 0; i < s->faceCount; i++) {
        s->faces[i].texture = last.texture;
        s->faces[i].ref = last.ref;
        s->faces[i].group = h + 1;
    }
    // The cutter takes the object's placement, so its plane passes through the object's local
    // origin wherever the object stands.
    s->position = w->position;
    s->rotation = w->rotation;

    MeshSplitContext& engine = objectSplitContext();
    engine.coplanarPatches = 1;
    // The cutter is cut by the object here, and what remains is the cap. No cap means that the
    // plane missed, so the caller gets a plain copy. s and w must survive this call, because the
    // split below uses them again.
    MeshObject* cap = booleanMeshByMesh(&engine, s, w, 1, 1.0f, -1.0f, 0);
    clearSplitTree(&engine);
    if (!cap) {
        deleteMeshObject(s);
        deleteMeshObject(w);
        *first = MeshObject_duplicate(object);
        *second = nullptr;
        return;
    }
    engine.coplanarPatches = 1;
    MeshObject *a = nullptr, *b = nullptr;
    splitMeshByMesh(&engine, w, s, 1, 1.0f, 0.0f, &a, &b);
    engine.coplanarPatches = 1;
    clearSplitTree(&engine);
    deleteMeshObject(s);
    deleteMeshObject(w);

    // The first half is finished before the cap is reversed, since the reversal changes the cap in
    // place. The two halves meet the cut from opposite sides and need it facing opposite ways.
    buildHalf(cap, a, object, last, first);
    deleteMeshObject(a);
    inverseObjectOrientation(cap);
    buildHalf(cap, b, object, last, second);
    deleteMeshObject(b);
    deleteMeshObject(cap);
}
