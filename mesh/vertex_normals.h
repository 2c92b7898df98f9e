// Vertex normals of a MeshObject: plain (each vertex sums the unit normals of
// its faces), per tag, area-weighted, and shared (vertices at one position,
// duplicated for texture seams, get one normal). Shared normals find
// coincident vertices through the position key, the coincident-vertex table,
// the index window of the longest-axis sort or, above 32,767 faces, a
// transient vertex grid. Objects of kind 88 keep their normals.
#pragma once

#include "base/linked_list.h"
#include "mesh/mesh_object.h"

constexpr int kVertexGridMaxCells = 64;      // per axis
constexpr int kVertexGridFaceLimit = 32767;  // above it the per-tag shared normals use a grid
constexpr int kVertexGridNoScale = 666;      // mode: c = 64 cells on the longest axis

// Cells over the object's box widened by toleranceLarge; cell
// ix + nx (iy + ny iz) lists vertex indices.
struct VertexGrid {
    LinkedList* cells;  // nx * ny * nz headers, owned
    int nx, ny, nz;     // each at least 1
    Vector3 min;        // widened box minimum
    Vector3 size;       // widened box extent
};

// Plain normals of every vertex (tag -1) or only of the vertices of faces
// with that tag, the others keeping theirs. With morph keys, every key first
// gets the plain normals of its positions; the vertex positions and normals
// are put back afterwards. Nothing for an object without faces or of kind 88.
void computeVertexNormals(MeshObject* object, int tag);

// computeVertexNormals(object, -1) for an object whose vertex normals are all
// zero already (a new object's, each vertex written zeroed): the normals are
// not cleared again. With morph keys, computeVertexNormals itself.
void computeVertexNormalsOfZeroed(MeshObject* object);

// Plain normals from every face: every mark 0, flag 1, normal summed and
// normalised. No key or kind handling.
void computeVertexNormalsAllFaces(MeshObject* object);

// Area-weighted normals: the unnormalised (c - a) x (b - a) of every face is
// its face normal and is summed into its vertices.
void computeVertexNormalsWeighted(MeshObject* object);

// Shared normals of the whole object (every caller passes -1). With keys,
// each key gets the shared normals of its positions first, and the vertices
// are left at the last key's positions. Nothing for kind 88.
void computeVertexNormalsShared(MeshObject* object, int tag);
// The shared normals alone: no key or kind handling.
void computeSharedNormalsCore(MeshObject* object, int tag);

// Shared normals computed separately for each face tag, so that tags act as
// smoothing groups with hard edges between them. Sorts objects of 256
// vertices or more along their longest axis first (sortWindow keeps the
// window); with keys the vertices are left at the last key's positions.
// Nothing for kind 88.
void computeVertexNormalsByTag(MeshObject* object);

// computeVertexNormals once for each distinct face tag in order of first
// appearance, after shared per-key normals (the vertices are left at the last
// key's positions).
void computeVertexNormalsEachTag(MeshObject* object);

// Shared normals of the vertices of one tag's faces, candidates within the
// sortWindow window or, above 32,767 faces, within one cell of a vertex grid.
void computeTagNormalsMerged(MeshObject* object, int tag);

// Writes every vertex's posKey: qx + 1024 qy + 1,048,576 qz with
// q = int(1024 / extent x (p - min)) per axis of the local vertex box; an
// axis of zero extent contributes 0.
void computePositionKeys(MeshObject* object);

// Fills the grid from the object's local positions. mode 0 also lists a
// vertex in the neighbouring cell along an axis when it lies within 5% of
// the cell border; mode 666 uses 64 cells along the longest axis whatever the
// edge lengths. Ties between equal largest extents go to x, then y.
void buildVertexGrid(VertexGrid* grid, MeshObject* object, int mode);
// Frees every cell list and the cells.
void freeVertexGrid(VertexGrid* grid);
