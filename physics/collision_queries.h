// The geometric queries that the collision, intersection and prop natives run
// against mesh objects and bodies outside the physics step: a segment
// against one face on the vertices' working positions, a ray against every
// face of an object keeping the nearest hit, the nearest face a long ray from
// a base point crosses (the 3D-quad query), heights read from the 4 x 4
// quarter grid, a segment against an axis-aligned box, and the refresh of a
// body's world data before an immediate collision test.
//
// All run on the script's thread, allocate nothing and take no locks. The
// face queries write the object's hit record (hitFace, hitPoint,
// hitFraction, hitNormal); a false result leaves it as it was, except that
// intersectSegmentObjectNearest always first sets hitFraction to 100,000.
// Equal or non-finite segment ends, a zero direction and an object without
// faces hit nothing.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct PropBody;

// The record the 3D-quad natives read back: the face and point of the
// nearest crossing so far and its squared distance from the base point. The
// natives set quadHitDistanceSq to 10,000 before they query one object or a
// run of objects.
struct Quad3DQuery {
    int32_t quadHitFace;      // -1: none
    float quadHitDistanceSq;  // 10,000 at start
    Vector3 quadHitPoint;
};
extern Quad3DQuery quad3DQuery;

// The quarter grid: row k holds the heights along x at about depth k/3 of
// the box (z), element j the height at about x = j/3. Set by the natives
// ("int setQuarterRaw(...)", "int setQuartersRaw(int qs)"); 0 at start.
extern float quarterRows[4][4];

// Row r (0..3) of the quarter grid := heights; any other r changes nothing
// and gives false.
bool setQuarterRow(int r, const float heights[4]);
// The sixteen heights, row 0 first.
void setQuarterRows(const float heights[16]);
// pos + h x dec with h the quarter grid's computeQuarterHeight at pos in the
// box of corner mini and size bound (vertexQuarter); a box of size 0 in x or
// z gives h = 0.
Vector3 displaceByQuarterGrid(Vector3 pos, Vector3 dec, Vector3 mini, Vector3 bound);

// Segment start-end against face `face` on its three vertices' pos2 (the
// callers fill them just before): Moller-Trumbore on the unit direction with
// the fixed determinant limit 0.00001, barycentric bounds and 0 <= t <= |end
// - start| inclusive. On a hit: hitFraction = t / length, hitPoint, hitNormal
// = normal as given (not the face's). A face number or vertex number outside
// the object hits nothing.
bool intersectSegmentFaceSecond(MeshObject* object, Vector3 start, Vector3 end, int32_t face, Vector3 normal);

// The ray from p through q against every face on the vertices' world
// positions (determinant limit toleranceSmall), hits at t >= 0 counting also
// beyond q. The nearest hit (strictly smaller fraction; the first in face
// order among equals) is in hitFace, hitPoint, hitFraction and hitNormal (the
// face's worldNormal). True when a hit was recorded: a face met at 100,000
// segment lengths or more is no hit.
bool intersectSegmentObjectNearest(MeshObject* object, Vector3 p, Vector3 q);

// Resets quadHitFace to -1, then, only when the line base + u c passes nearer
// to the object's position than its radius (u = dir normalised), tries every
// face whose worldNormal satisfies (u . n) x sign < 0 (sign +1: faces turned
// towards the base, -1: turned away) with the segment base to base + 1000 u;
// a crossing at squared distance D with quadHitDistanceSq > D > 0 updates the
// record. True only when this object improved the record.
bool calc3DQuadOnObject(MeshObject* object, Vector3 base, Vector3 dir, float sign);

// The bilinear height at point from rows: depth v = (z - min.z) / size.z
// picks rows (0, 1), (1, 2) or (2, 3) by the thresholds 0.333 and 0.666 with
// the cell width 0.333, and w = (x - min.x) / size.x the columns the same
// way; both weights are clamped to [0, 1]. 0 for a point that is not a
// number on x or z.
float computeQuarterHeight(Vector3 point, Vector3 min, Vector3 size, const float rows[4][4]);
// The same with each clamped weight s bent to s - fastSine(2 pi s) x keof
// (keof 0 gives computeQuarterHeight).
float computeQuarterHeightSin(Vector3 point, float keof, Vector3 min, Vector3 size, const float rows[4][4]);

// Segment a-b against the box [min, max]: true when an end lies strictly
// inside, or when the segment strictly crosses one of the face planes z =
// max.z, y = min.y, x = min.x, y = max.y, x = max.x, z = min.z (tried in
// that order, every one) at a point of that face's rectangle, bounds
// included. A box with min above max on an axis, or a non-finite end, meets
// nothing.
bool intersectSegmentBox(Vector3 min, Vector3 max, Vector3 a, Vector3 b);
// The box test of collideBounds: as intersectSegmentBox, but only the first
// straddled face plane in that order decides, so a segment that crosses a
// later plane inside its face while it crosses an earlier one outside is
// not found (through the unit box, (0.5, -0.2, 0.5) to (0.5, 1.5, 1.2)
// misses).
bool segmentHitsBox(Vector3 min, Vector3 max, Vector3 a, Vector3 b);

// Brings the body's world data up to date from its position and orientation:
// stepRotationMatrix = R (the orientation's rotation), stepWorldMatrix = R
// translated by the position, worldInverseInertia = Rt x inverseInertia x R
// and worldInertia = Rt x inertia x R. A mesh body (kind 6) that is not
// resting also gets its mesh copy's world vertices, normals and face centres
// and its sphere grid's world centres. Not for bodies of an environment whose
// step is running: the step writes the same fields.
void updatePropWorldData(PropBody* body);
