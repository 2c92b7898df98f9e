// The polygon BSP: does a point lie inside a closed ring of mesh vertices,
// seen along a direction? Each edge of the ring gives a plane holding the
// edge and the direction; the planes form a binary partition whose leaves
// say inside or outside. Built for one containment test and freed after it.
#pragma once

#include "base/linked_list.h"
#include "base/math3d.h"
#include "mesh/mesh_object.h"

constexpr unsigned char kPolygonBspSplit = 1;
constexpr unsigned char kPolygonBspInside = 2;
constexpr unsigned char kPolygonBspOutside = 3;

struct PolygonBspNode {
    unsigned char kind;     // split node, inside leaf or outside leaf
    Vector3 normal;         // unit normal of the split plane (zero for a degenerate edge)
    float offset;           // a point p lies on the plane where normal.p + offset = 0
    PolygonBspNode* front;  // side where normal.p + offset > 0
    PolygonBspNode* back;
};

struct PolygonBsp {
    PolygonBspNode* root;  // null for a ring without entries
    Vector3 direction;     // every plane of the tree holds it
};

// Builds the tree of the ring's edges (the closing edge last) seen along
// direction, with toleranceLarge as the build's on-plane tolerance. Ring
// entries outside the vertex array (vertexCount of them) add no edge.
void buildPolygonBsp(PolygonBsp* bsp, const LinkedList* ring, const MeshVertex* vertices, int vertexCount,
                     Vector3 direction);
// The same over an array of points (pointCount of them).
void buildPolygonBspOfPoints(PolygonBsp* bsp, const LinkedList* ring, const Vector3* points, int pointCount,
                             Vector3 direction);
// True when the walk from node ends in an inside leaf (points on a plane go
// back); a null node answers outside.
bool isPointInsidePolygonBsp(const PolygonBspNode* node, Vector3 point);
// Frees the tree; the root pointer is left as it was.
void freePolygonBsp(PolygonBsp* bsp);
void freePolygonBspNode(PolygonBspNode* node);

// 1 when no vertex of ring B lies inside ring A seen along direction, else
// 0; every vertex of B is classified.
int isRingOutsideRing(const LinkedList* ringA, const MeshVertex* vertices, int vertexCount, Vector3 direction,
                      const LinkedList* ringB);

// True when no candidate point lies inside the polygon (a ring of indices
// into points, pointCount of them) seen along direction. Candidate entries
// that name no point are not classified.
bool isPolygonFreeOfPoints(const LinkedList* polygon, const Vector3* points, int pointCount, Vector3 direction,
                           const LinkedList* candidates);
