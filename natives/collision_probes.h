// What the collision natives share: the probe segment of a point and a
// direction, the per-face filters (texture switch, candidate square) and the
// recording of a hit in the intersection registers. The collision family
// (natives/collisions.cpp) and the ground and ray natives use them.
#pragma once

#include <cmath>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "natives/result_registers.h"
#include "scene/scene_context.h"

namespace collisionnatives {

// Widening of the per-face candidate square of the ray natives: 3.0 at
// start-up, set by minimalCollide, not reset at scene start.
extern float collideMargin;

// The probe from origin - TEST_UP x d to origin + TEST_DOWN x d, d the
// direction normalised (a zero direction stays zero: the probe has no
// length and meets nothing).
struct Probe {
    Vector3 start;
    Vector3 end;
    Vector3 dir;
};
Probe probeFrom(Vector3 origin, Vector3 dir);

// False for a face whose texture's collision switch is off. Only texture
// numbers 0 to 8,191 have a switch; any other number counts as enabled.
bool textureTested(const SceneContext* scene, const MeshFace& face);

// The face's world centroid as the collision preparation keeps it.
inline Vector3 faceCentroid(const MeshFace& face)
{
    return {face.cornerUV[1].y, face.cornerUV[2].x, face.cornerUV[2].y};
}
// |c - v| <= r on every axis.
inline bool withinCube(Vector3 c, Vector3 v, float r)
{
    return std::fabs(c.x - v.x) <= r && std::fabs(c.y - v.y) <= r && std::fabs(c.z - v.z) <= r;
}

// The three corners of face f, null when a vertex number is outside the
// object; false for such a face.
bool faceCorners(MeshObject* object, int f, MeshVertex* corners[3]);

// The intersection registers all at once.
void setIntersection(Vector3 point, Vector3 normal, int face, int added, int world, Vector3 result);
// Recording a hit on `tested`: point and normal from its hit record, the
// face number, the two object numbers, the result vector (0, 0, 0).
void recordHit(const MeshObject* tested, int face, int added, int world);

}  // namespace collisionnatives
