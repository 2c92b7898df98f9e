// The contour triangulator: planar outlines with holes, given as closed
// contours of vertex indices into an array of MeshVertex records, become
// triangles. Holes are merged into the outline through bridge edges, the
// merged outline is cut by ear clipping, and the convex rest is fanned.
//
// Winding: a contour runs clockwise seen from the side its plane normal
// points to (the winding of the engine's faces, whose normal is along
// (c - a) x (b - a)); holes run the other way; the emitted triangles keep the
// contour's winding. Only positions take part in the geometry.
//
// Tolerances are read at every call: eps = toleranceSmall, tol =
// toleranceMedium, and toleranceLarge for the size of holes too small to
// keep. A call writes nothing but its output, so several threads may
// triangulate at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/linked_list.h"
#include "mesh/mesh_object.h"

// A closed contour: a list of vertex indices (the last connects back to the
// first), the positions of its bridge, and its links in its ContourList.
struct Contour {
    LinkedList points;
    int32_t bridgeOuterPosition;
    int32_t bridgeHolePosition;
    Contour* next;
    Contour* previous;
};

// The contours of one polygon: heap contours owned by the list.
struct ContourList {
    Contour* first;
    Contour* last;
    Contour* cursor;
    Contour* cursor2;
    int32_t count;
    int32_t cursorIndex;  // -1: none
};

// One emitted triangle and the face values it carries.
struct EmittedFace {
    int32_t v0, v1, v2;  // indices into the output vertices
    int16_t texture;
    int16_t texture2;
    int32_t group;  // lightmap index
    int32_t aux;    // the face word after it, carried unchanged
    int16_t tag;
    uint8_t ref;  // mode
};

// The values every face of one call receives.
struct EmittedFaceValues {
    int16_t texture;
    int16_t texture2;
    int32_t group;
    int32_t aux;
    uint8_t ref;
    int16_t tag;
};

// The growing output of one or several calls: every vertex a contour uses is
// copied once per call, in contour order; faces index these copies. A copy
// is the source record with pos2, worldNormal, mark and every byte from work
// on (padding included) zero. With `sourcesOnly`, each copy is recorded as
// the index of the vertex it copies, in `sources`, and `vertices` is left as
// it is: the faces then index `sources`.
struct TriangulationOutput {
    std::vector<MeshVertex> vertices;
    std::vector<EmittedFace> faces;
    bool sourcesOnly = false;
    std::vector<int32_t> sources;

    std::size_t vertexCount() const { return sourcesOnly ? sources.size() : vertices.size(); }
};

// The tolerances a call reads (eps, tol, and the coarse size of tiny holes).
struct TriangulationTolerances {
    float eps;
    float tol;
    float coarse;
};
TriangulationTolerances currentTriangulationTolerances();

// The triangulation tolerances of the static set-up (0.001, 0.001,
// 0.00001); every call reads the modelling tolerances afresh and leaves them.
extern float triangulationTolerances[3];
void initTriangulationTolerances();

// ---- Contour lists ----
ContourList* ContourList_construct(ContourList* list);
// A new empty contour appended to the list.
Contour* contourListAppend(ContourList* list);
// Remove the first or last contour with its nodes; nothing when empty.
void contourListPopFront(ContourList* list);
void contourListPopBack(ContourList* list);
// Unlinks and frees one contour of the list.
void contourListRemove(ContourList* list, Contour* contour);
// Frees everything: first and last null, count 0, cursor index -1.
void contourListClear(ContourList* list);

// ---- Predicates (positions of `vertices`, indices from the contours) ----
// Vertices of the contour within tol of p (strictly), plus one when its
// first vertex is: a vertex at the first position counts twice.
int countNearVertices(const LinkedList* contour, const MeshVertex* vertices, int p);
// Two or more near copies of p, or the neighbours before and after p lying
// in one direction from it (a spike).
bool isDegenerateCorner(const LinkedList* contour, const MeshVertex* vertices, int p, int before, int after);
// Whether the segment from h to r crosses an edge of the contour (edges
// touching h or r by index, and edges of length tol or less, are skipped).
bool segmentCrossesContour(const MeshVertex* vertices, const LinkedList* contour, const Vector3& normal, int h, int r,
                           bool strict);
// Whether another contour vertex, farther than tol from a, b and c, lies in
// or on the triangle (a, b, c).
bool contourPointInTriangle(const MeshVertex* vertices, const LinkedList* contour, const Vector3& normal, int a, int b,
                            int c);
// Whether a contour vertex other than a and b lies more than eps on the
// positive side of the plane (q, d).
bool contourHasPointInFront(const MeshVertex* vertices, const LinkedList* contour, const Vector3& q, float d, int a,
                            int b);

// ---- Triangulation ----
// Triangulates the outline (the contour holding the longest single edge)
// with the other contours as holes. The list is consumed: it is empty on
// return. vertexCount bounds the indices: contour points outside
// 0 .. vertexCount - 1 are ignored. False only when a fan triangle came out
// wound the wrong way; the faces are emitted in either case.
bool triangulatePolygonWithHoles(const MeshVertex* vertices, int vertexCount, ContourList* contours,
                                 const Vector3& normal, TriangulationOutput* out, const EmittedFaceValues& values);
// Tag 0 and face word 0.
bool triangulatePolygon(const MeshVertex* vertices, int vertexCount, ContourList* contours, const Vector3& normal,
                        TriangulationOutput* out, int16_t texture, int16_t texture2, int32_t group, uint8_t ref);
// A tag and a face word.
bool triangulatePolygonTagged(const MeshVertex* vertices, int vertexCount, ContourList* contours, Vector3 normal,
                              TriangulationOutput* out, int16_t texture, int16_t texture2, int32_t group, int32_t aux,
                              uint8_t ref, int16_t tag);
// One contour without holes; clipped ears are removed from it, the caller
// frees what is left.
bool triangulateContour(const MeshVertex* vertices, int vertexCount, LinkedList* contour, const Vector3& normal,
                        TriangulationOutput* out, const EmittedFaceValues& values);
// triangulatePolygonWithHoles over the first `count` of these contours (the
// same faces, the same answer), without building contour lists when there
// is only one. The arrays may be changed.
bool triangulateContourArrays(const MeshVertex* vertices, int vertexCount, std::vector<std::vector<int>>& contours,
                              std::size_t count, const Vector3& normal, TriangulationOutput* out,
                              const EmittedFaceValues& values);
// triangulateContourArrays over one contour of four points (the same faces,
// the same answer): four distinct points inside the vertex array are cut
// into two triangles at once; any other quad takes the general path.
bool triangulateQuadContour(const MeshVertex* vertices, int vertexCount, const int quad[4], const Vector3& normal,
                            TriangulationOutput* out, const EmittedFaceValues& values);
// simplifyContour over an index array (one of fewer than three points stays).
void simplifyContourPoints(std::vector<int>& contour, const MeshVertex* vertices);
// The number of points simplifyContourPoints keeps of the contour of these
// four points (each inside the vertex array), without the array.
std::size_t simplifiedQuadPointCount(const int quad[4], const MeshVertex* vertices);
// The polygon of one closed three-point contour a, b, c (three distinct
// indices inside the vertex array) as the routines above triangulate it:
// the contour simplified first, then nothing when fewer than three points
// stay, else a, b and c copied out and one face emitted. True when the face
// was emitted.
bool triangulateSimplifiedTriangle(const MeshVertex* vertices, int a, int b, int c, TriangulationOutput* out,
                                   const EmittedFaceValues& values);

// ---- Simplification and orientation ----
// Removes coincident (closer than eps) and collinear points, spikes
// included, from the closed contour in place; it may end with fewer than
// three points, even none. Contours of fewer than three points stay.
void simplifyContour(LinkedList* contour, const MeshVertex* vertices);
// Whether the line through a and b, in the plane of the normal, has other
// contour vertices strictly on both sides.
bool edgeSplitsContour(const MeshVertex* vertices, const LinkedList* contour, const Vector3& normal, int a, int b);
// Whether the contour turns the way sign says: with +1, true for a simple
// contour running counter-clockwise seen from the normal's side. False for
// fewer than three points.
bool contourWindsPositive(const LinkedList* contour, int sign, const MeshVertex* vertices, const Vector3& normal);
