// WARP: bending the current world object along the closed shape path, and
// the path's length and segment lookups.
#include "procgen/shape_warp.h"

#include <cmath>

#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

namespace {

// Bends the current world object along the shape path, treated as closed, and answers lookups by
// fraction of its length. One walk, segmentAt, serves both: it turns a running length into a
// segment, and its result here carries the end points and the length before it. The warp maps each
// vertex's place along the chosen axis to such a length and rebuilds the vertex in a frame set at
// that segment. The path itself is only read.
struct SegmentAt {
    bool found;
    Vector3 start, end;
    float before;  // running length before the segment
};

float distance(const Vector3& a, const Vector3& b) { return mapping::length(mapping::sub(b, a)); }

// Walks the closed path in index order for the first segment whose running
// length, itself included, is strictly greater than `reach`.
SegmentAt segmentAt(float reach)
{
    SegmentAt out = {false, {0, 0, 0}, {0, 0, 0}, 0.0f};
    float run = 0.0f;
    for (const ShapePoint* p = shapePoints.first; p; p = p->next) {
        const Vector3& end = p->next ? p->next->p : shapePoints.first->p;
        const float next = run + distance(p->p, end);
        // Being strict, the test passes over zero-length segments, and a reach equal to the full
        // length finds nothing.
        if (next > reach) {
            out = {true, p->p, end, run};
            return out;
        }
        run = next;
    }
    return out;
}

float component(const Vector3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Needs a current object with vertices and a path of at least two points with a finite, positive
// length; otherwise nothing changes.
void warpAlongShape(SceneContext* scene, int axis)
{
    if (!scene || shapePoints.count < 2 || !shapePoints.first) return;
    MeshObject* object = sceneWorldObject(scene, scene->currentObject);
    if (!object || object->vertexCount == 0) return;
    float lo = 10000000.0f, hi = -10000000.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        const float c = component(object->vertices[i].pos, axis);
        lo = std::fmin(lo, c);
        hi = std::fmax(hi, c);
    }
    // Widening the range keeps the parameter t of the outermost vertices off 0 and 1. At 1 the
    // strict test in segmentAt would find no segment.
    lo -= toleranceLarge;
    hi += toleranceLarge;
    const float length = shapeLength();
    if (!(length > 0.0f) || !std::isfinite(length) || !(hi > lo)) return;
    Vector3 mean = {0, 0, 0};
    int n = 0;
    for (const ShapePoint* p = shapePoints.first; p; p = p->next, n++) mean = mapping::add(mean, p->p);
    // The path is shifted by the mean of its points, so the bent object lies around its own local
    // origin and not at the path's place in the scene.
    mean = mapping::scale(mean, 1.0f / static_cast<float>(n));
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        const float t = (component(v.pos, axis) - lo) / (hi - lo);
        const SegmentAt seg = segmentAt(length * t);
        const Vector3 a = mapping::sub(seg.found ? seg.start : Vector3{0, 0, 0}, mean);
        const Vector3 b = mapping::sub(seg.found ? seg.end : Vector3{0, 0, 0}, mean);
        const Vector3 d = mapping::normalized(mapping::sub(b, a));
        Vector3 e0, e1;
        vec3Base(&e0, &d, 0);
        vec3Base(&e1, &d, 1);
        // The segment's start expressed in the object's own coordinates: with lo = 0, hi = 10 and
        // a quarter of the path before the segment, s is 2.5.
        const float s = lo + (hi - lo) * (seg.found ? seg.before / length : 0.0f);
        // The offset always drops s from y, whichever axis gave the parameter.
        const Vector3 o = {v.pos.x, v.pos.y - s, v.pos.z};
        // The vertex is rebuilt from the segment's start, with x along e0, the reduced y along e1
        // and z along the path direction.
        v.pos = mapping::add(
            a, mapping::add(mapping::scale(e0, o.x), mapping::add(mapping::scale(e1, o.y), mapping::scale(d, o.z))));
    }
    // Normals depend on the final positions, so they are computed after all vertices have moved.
    computeVertexNormals(object, -1);
    object->modified = 1;
}

}  // namespace

// Includes the closing segment back to the first point, unlike findShapeSegment: sides of 3, 4 and
// 5 give 12. An empty path gives 0.
float shapeLength()
{
    float run = 0.0f;
    for (const ShapePoint* p = shapePoints.first; p; p = p->next) {
        run += distance(p->p, p->next ? p->next->p : shapePoints.first->p);
    }
    return run;
}

// With sides 3, 4 and 5, t = 0.5 reaches 6 and gives the start of the second side. A t of 1 or
// more gives the zero vector, which cannot be told from a point at the origin.
Vector3 shapeSegmentStartAt(float t)
{
    const SegmentAt seg = segmentAt(shapeLength() * t);
    return seg.found ? seg.start : Vector3{0, 0, 0};
}

Vector3 shapeSegmentEndAt(float t)
{
    const SegmentAt seg = segmentAt(shapeLength() * t);
    return seg.found ? seg.end : Vector3{0, 0, 0};
}

// Snaps t back to the start of its segment: with sides 3, 4 and 5, 0.5 becomes 3 / 12 = 0.25. The
// length test guards the division on an empty path.
float shapeFractionAtSegmentStart(float t)
{
    const float length = shapeLength();
    const SegmentAt seg = segmentAt(length * t);
    return seg.found && length > 0.0f ? seg.before / length : 0.0f;
}

void warpAlongShapeX(SceneContext* scene) { warpAlongShape(scene, 0); }
void warpAlongShapeY(SceneContext* scene) { warpAlongShape(scene, 1); }
void warpAlongShapeZ(SceneContext* scene) { warpAlongShape(scene, 2); }
