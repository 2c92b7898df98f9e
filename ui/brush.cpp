// The brush state and its stroke.
#include "ui/brush.h"

#include <cmath>
#include <cstdlib>

#include "mesh/edge_tessellation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "render/device/line_batch.h"

// Deforms a mesh around a point and refines it where it stretches. An object goes through
// prepareBrushObject first, nearestBrushFace can supply the face index, and applyBrush checks its
// input before running the stroke. Settings live in this one shared state, and a stroke writes
// back to it. A stroke may delete the object it was given, so callers must go on with the returned
// pointer.
BrushState brushState;

namespace {

constexpr float kSplitTolerance = 0.01f;  // faces below this perimeter are never split
constexpr float kCrossHalf = 20.0f;

Vector3 sub3(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot3(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float distance3(Vector3 a, Vector3 b) { return std::sqrt(dot3(sub3(a, b), sub3(a, b))); }

float perimeter(const MeshFace& f)
{
    return distance3(f.vp[0]->pos, f.vp[1]->pos) + distance3(f.vp[1]->pos, f.vp[2]->pos) +
           distance3(f.vp[2]->pos, f.vp[0]->pos);
}

// The stroke and the face search follow corner pointers without testing them, and the stroke
// divides by faceCount, so both rely on this check.
bool facesUsable(const MeshObject* o)
{
    if (!o || !o->faces || o->faceCount <= 0 || !o->vertices || o->vertexCount <= 0) return false;
    for (int32_t f = 0; f < o->faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            if (!o->faces[f].vp[k]) return false;
    return true;
}

void drawCross(RenderDevice* device, Vector3 p)
{
    if (!device) return;
    for (int axis = 0; axis < 3; ++axis) {
        Vector3 a = p, b = p;
        float* ca = axis == 0 ? &a.x : axis == 1 ? &a.y : &a.z;
        float* cb = axis == 0 ? &b.x : axis == 1 ? &b.y : &b.z;
        *ca -= kCrossHalf;
        *cb += kCrossHalf;
        addLine3D(device, a, b, 0.0f, 0.0f, 1.0f);
    }
}

// One stroke on an object: the vertices within the brush's radius of the
// point are pushed along their normals, faces stretched too far are split,
// and the normals and radius are made again. Returns the object that
// replaces the given one (the split makes a new one).
MeshObject* stroke(MeshObject* o, int32_t faceIndex, Vector3 point, int64_t byteLimit)
{
    // Selection below compares the point with world positions, while the push moves pos, so the
    // world copies must be refreshed before each stroke.
    computeObjectWorldVertices(o);
    // Reference perimeters: measured once, at the first stroke that finds them unset.
    double sum = 0.0;
    for (int32_t f = 0; f < o->faceCount; ++f) {
        MeshFace& face = o->faces[f];
        // A negative size means not yet measured. Later strokes keep the first perimeter, so
        // stretching adds up against the original shape.
        if (face.size < 0.0f) face.size = perimeter(face);
        sum += face.size;
    }
    const float meanPerimeter = float(sum / o->faceCount);
    const float oldRadius = o->radius;
    const float a = oldRadius * brushState.scale;
    // Written as a negation so that NaN is turned away too; a is a divisor below.
    if (!(a > 0.0f) || !std::isfinite(a)) return o;
    Vector3 t0, t1;
    vec3Base(&t0, &o->faces[faceIndex].normal, 0);
    vec3Base(&t1, &o->faces[faceIndex].normal, 1);
    // Selection by 3D distance; the brush-disc coordinates in units of the radius.
    for (int32_t v = 0; v < o->vertexCount; ++v) {
        MeshVertex& vx = o->vertices[v];
        const Vector3 d = sub3(point, vx.world);
        // Here 1 means outside the brush. With radius 5 and scale 0.4, a is 2, so a vertex 1.5
        // away gives 2.25 against 4 and stays 0.
        vx.mark = dot3(d, d) > a * a ? 1 : 0;
        vx.pos2 = {dot3(d, t0) / a, dot3(d, t1) / a, 0.0f};
    }
    bool touched = false;
    for (int32_t f = 0; f < o->faceCount; ++f) {
        MeshFace& face = o->faces[f];
        const bool outside = face.vp[0]->mark == 1 && face.vp[1]->mark == 1 && face.vp[2]->mark == 1;
        face.select = outside ? 1 : 0;
        touched = touched || !outside;
    }
    // A brush that lies inside a large face without reaching a corner moves nothing, and the
    // object keeps its normals and radius.
    if (!touched) return o;
    brushState.referenceRadius = oldRadius;
    // The push: linear in the tangent-plane distance.
    for (int32_t v = 0; v < o->vertexCount; ++v) {
        MeshVertex& vx = o->vertices[v];
        if (vx.mark == 1) continue;
        const float r = std::sqrt(vx.pos2.x * vx.pos2.x + vx.pos2.y * vx.pos2.y);
        // With force 0.02, a vertex at r 0.25 moves 0.015 along its normal. Depth off the plane
        // does not weaken the push.
        const float w = (1.0f - std::fmin(1.0f, r)) * brushState.force;
        vx.pos = {vx.pos.x + w * vx.normal.x, vx.pos.y + w * vx.normal.y, vx.pos.z + w * vx.normal.z};
    }
    // Faces stretched too far.
    bool split = false;
    for (int32_t f = 0; f < o->faceCount; ++f) {
        MeshFace& face = o->faces[f];
        face.select = 0;
        if (!(face.size > 0.0f)) continue;
        const float p = perimeter(face);
        // Method 0 measures each face against the object's mean, other values against its own
        // first perimeter: with factor 2, a face first measured at 3 splits above 6.
        const float reference = brushState.splitMethod == 0 ? meanPerimeter : face.size;
        if (p > kSplitTolerance && p > brushState.splitFactor * reference) {
            face.select = 1;
            split = true;
        }
    }
    if (split) {
        // The marks change meaning here: the brush selection is wiped and 1 now names the corners
        // of faces to split.
        for (int32_t v = 0; v < o->vertexCount; ++v) o->vertices[v].mark = 0;
        for (int32_t f = 0; f < o->faceCount; ++f)
            if (o->faces[f].select == 1)
                for (int k = 0; k < 3; ++k) o->faces[f].vp[k]->mark = 1;
        // The old object is deleted only once its replacement exists; on null the pushed but
        // unsplit mesh is kept.
        if (MeshObject* cut = tesselateSelectedVerticesWithin(o, byteLimit)) {  // null past the limits
            deleteMeshObject(o);
            o = cut;
        }
    }
    computeVertexNormals(o, -1);
    o->modified = 1;
    const float newRadius = getObjectRadius(o);
    o->radius = newRadius;
    brushState.referenceRadius = newRadius;
    // Keeps the brush the same size in world units as the object grows: from radius 5 to 5.5,
    // scale 0.4 becomes about 0.364 and their product stays 2.
    if (newRadius > 0.0f) brushState.scale *= oldRadius / newRadius;
    return o;
}

}  // namespace

// The image must come from malloc or be null. The split settings and the pointer flag are left as
// they are.
void resetBrush()
{
    std::free(brushState.image);
    brushState.image = nullptr;
    brushState.imageWidth = brushState.imageHeight = 0;
    brushState.scale = 0.4f;
    brushState.force = 0.02f;
    brushState.referenceRadius = -1.0f;
    brushState.object = -1;
}

// Calling this again makes the current shape the new reference for stretching, because the next
// stroke measures every perimeter afresh.
void prepareBrushObject(MeshObject* object)
{
    if (!object) return;
    for (int32_t f = 0; f < object->faceCount && object->faces; ++f) {
        object->faces[f].size = -1.0f;
        object->faces[f].select = 0;
    }
    for (int32_t v = 0; v < object->vertexCount && object->vertices; ++v) object->vertices[v].mark = 0;
    object->radius = getObjectRadius(object);
}

MeshObject* applyBrush(RenderDevice* device, MeshObject* object, int32_t faceIndex, Vector3 point, int64_t byteLimit)
{
    const bool finite = std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
    if (facesUsable(object) && faceIndex >= 0 && faceIndex < object->faceCount && finite)
        object = stroke(object, faceIndex, point, byteLimit);
    // The cross is drawn even when the stroke was refused or touched nothing.
    if (brushState.showPointer != 0 && finite) drawCross(device, point);
    return object;
}

int32_t nearestBrushFace(MeshObject* object, Vector3 point)
{
    if (!facesUsable(object)) return -1;
    computeObjectWorldVertices(object);
    int32_t best = -1;
    // This is a squared distance, so faces whose centre is about 100,000 units away or more are
    // not found and the result stays -1.
    float bestDistance = 1e10f;
    for (int32_t f = 0; f < object->faceCount; ++f) {
        const MeshFace& face = object->faces[f];
        const Vector3 c = {(face.vp[0]->world.x + face.vp[1]->world.x + face.vp[2]->world.x) * 0.33333334f,
                           (face.vp[0]->world.y + face.vp[1]->world.y + face.vp[2]->world.y) * 0.33333334f,
                           (face.vp[0]->world.z + face.vp[1]->world.z + face.vp[2]->world.z) * 0.33333334f};
        const Vector3 d = sub3(c, point);
        const float dd = dot3(d, d);
        // The strict comparison keeps the lowest index on a tie and passes over NaN distances.
        if (dd < bestDistance) {
            bestDistance = dd;
            best = f;
        }
    }
    return best;
}
