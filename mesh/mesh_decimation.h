// Face reduction: quadric-error edge collapse to a percentage of the faces
// (four entry points that differ in keeping open borders, in how fast the
// error threshold rises and in honouring the face selection), the one-step
// weld-and-remesh simplification, and the in-place weld that ends every
// decimation.
//
// The decimation runs in single-precision floats: a rising threshold
// (pass + 3)^aggressiveness x 1e-9 over at most 100 passes; an edge is not
// collapsed when the move would make a surrounding triangle's other two
// corners nearly collinear with the new point (|cos| > 0.999) or turn it more
// than about 84 degrees from its first-pass normal (dot below 0.1). Texture
// coordinates travel with the face corners and are interpolated at every
// collapse; seams are split again when the result is emitted.
//
// The work arrays grow with the mesh (scratch arrays), so high-valence
// vertices and many seams never overflow a fixed room. Nothing is
// process-wide but the left-shift entry of the key table that the in-place
// weld reads.
#pragma once

#include <cstdint>

#include "mesh/mesh_object.h"
#include "mesh/scratch_array.h"

struct DecimationVertex {
    Vector3 position;
    int32_t tstart;       // first reference; the new index during compaction
    int32_t tcount;       // reference count; the used mark during compaction
    float quadric[10];    // aa ab ac ad bb bc bd cc cd dd
    int32_t border;       // 1 on an open border
    Vector2 boneIndices;  // the vertex's last eight bytes (second uv or bone indices), carried
    float colour[4];
};

struct DecimationTriangle {
    int32_t v[3];
    float err[4];  // err[j]: edge v[j] to v[(j + 1) % 3]; err[3] the least
    int32_t deleted;
    int32_t dirty;
    Vector3 normal;  // first-pass normal, normalise((p1 - p0) x (p2 - p0))
    Vector3 uv[3];   // corner texture coordinates (u, v, 0)
    int32_t texture;
    int32_t texture2;
    int32_t borderFace;  // on an open edge of a border-keeping call
    int32_t mode;
};

struct DecimationRef {
    int32_t triangle;
    int32_t corner;
};

struct DecimationMesh {
    ScratchArray<DecimationTriangle> triangles;
    ScratchArray<DecimationVertex> vertices;
    ScratchArray<DecimationRef> references;
};

// The four entry points: a new object the caller owns, or null when the
// source is kept as it is (no source or no face, a percent below 1 or above
// 100, a NaN coordinate, or a weld that leaves no face). The source's faces
// keep the corner coordinates written into them and the weld's vertex order.
MeshObject* decimateMeshKeepBorders(MeshObject* source, int percent);  // REDUCE, REDUCE MORE
MeshObject* decimateMeshAggressive(MeshObject* source, int percent);   // REDUCE AGGRESSIVE
MeshObject* decimateMesh(MeshObject* source, int percent);             // REDUCE EDGES
// LOD HALF, QUARTER, SIXTH. With faceMarksSet only the faces whose select is
// 1 are decimated (aggressively, borders kept) and appended to the faces of
// select 0: a copy of all faces when none is selected. The source's face tags
// hold the selects afterwards.
MeshObject* decimateForLod(MeshObject* source, int percent, bool faceMarksSet);

// Weld (toleranceSmall, 0.001), then the connected coplanar regions merged
// into contours and re-triangulated; a copy of the weld when re-meshing
// fails. Null when the weld leaves no face (the caller keeps its object).
MeshObject* simplifyMeshOnce(MeshObject* source);
// simplifyMeshOnce for a caller that deletes the source next: the weld reads
// the source in place (weldMeshForRemeshBeforeDeleting); the same result.
MeshObject* simplifyMeshOnceBeforeDeleting(MeshObject* source);
// simplifyMeshOnce of a source no two of whose vertices match within
// (toleranceSmall, 0.001) (see weldMeshOfVerticesApart): the same result
// without the weld's search.
MeshObject* simplifyMeshOnceOfVerticesApart(MeshObject* source);
// simplifyMeshOnceOfVerticesApart of a source the caller deletes next (the
// same result): the weld takes the source's arrays instead of copying them,
// and the source is left without vertices or faces (its text, name and
// settings stay).
MeshObject* simplifyMeshOnceTakingVerticesApart(MeshObject* source);

// Welds the object in place (toleranceSmall; uv within 0.5 toleranceMedium,
// or 4 toleranceLarge while the left shift key is held). False, with the
// object unchanged, when the weld would leave no face.
bool weldMeshInPlace(MeshObject* object);

// The inner steps, in calling order.
void buildDecimationMesh(DecimationMesh* mesh, MeshObject* welded, bool keepBorders);
void decimateToTarget(DecimationMesh* mesh, int target, int aggressiveness);
void updateDecimationMesh(DecimationMesh* mesh, int pass);
// The error of collapsing i0 and i1 and the point they collapse to.
float collapseError(const DecimationMesh* mesh, int i0, int i1, Vector3* position);
float quadricError(const float q[10], float x, float y, float z);
// Whether moving vertex a (the edge's other end b) to p would flip one of a's
// triangles; marks[k] is 1 for a's references whose triangle holds b.
bool collapseFlips(const DecimationMesh* mesh, const Vector3& p, int a, int b, ScratchArray<int32_t>* marks);
// The texture coordinates at point of the triangle p0 p1 p2 with corner
// triples t0 t1 t2 (barycentric); fallback when the triangle is degenerate.
Vector3 interpolateCornerUv(const Vector3& point, const Vector3 p[3], const Vector3 t[3], const Vector3& fallback);
void compactDecimationMesh(DecimationMesh* mesh);
MeshObject* emitDecimationMesh(const DecimationMesh* mesh);
void releaseDecimationMesh(DecimationMesh* mesh);
