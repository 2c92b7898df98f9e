// Merging meshes: appendMeshObject grows one object by another; the
// MeshBuilder is a fixed-capacity buffer of vertices and faces that many
// objects are appended to (local or world coordinates) and from which one
// object is emitted. Also the two quad face writers and the flat grid.
#pragma once

#include "mesh/mesh_object.h"

constexpr int kMeshBuilderLargeVertices = 150000;
constexpr int kMeshBuilderLargeFaces = 50000;

// The arrays never grow and the counts never pass the capacities: what does
// not fit is dropped, and so is every face that names a vertex which was
// dropped or does not exist.
struct MeshBuilder {
    int32_t vertexCount;
    int32_t faceCount;
    MeshVertex* vertices;  // owned
    MeshFace* faces;       // owned
    int32_t vertexCapacity;
    int32_t faceCapacity;
    int32_t marker;  // -1
};

// Appends other's vertices and faces (indices shifted by the old vertex
// count), points the faces at the new array, recomputes the vertex normals
// and sets modified. Morph keys grow with the appended vertices (their
// current positions and normals), and so do the per-vertex extras and skin
// influences. Nothing for a null other; other may be the object itself.
// Appending again and again doubles an object: a sum past the object limits
// (mesh_object.h) leaves the object as it was and gives false.
bool appendMeshObject(MeshObject* object, const MeshObject* other);

// Faces i and i + 1 become (a, b, c) and (a, c, d) with tag 0, and the
// vertices a, b, c, d get uv (0, 0), (1, 0), (1, 1), (0, 1). The face vertex
// pointers are left to the caller. Indices outside the arrays do nothing.
void setQuadFacesMapped(MeshObject* object, int i, int a, int b, int c, int d);
// The same faces with corner coordinates (0, 0), (1, 0), (1, 1) on face i and
// (0, 0), (1, 1), (0, 1) on face i + 1 instead of vertex uv.
void setQuadFacePair(MeshObject* object, int i, int a, int b, int c, int d);

// Fills an empty object with an n x n grid of width a (x) and depth b (z)
// centred in the plane y = 0, named "OBJ", with normals and cleared tags:
// (n + 1)^2 vertices, 2 n^2 faces. n below 1 leaves it empty (true); a grid
// past the object limits or byteLimit (mesh_object.h) is refused before
// anything is allocated: the object stays empty and the result is false.
bool buildGridMesh(MeshObject* object, float a, float b, int n, int64_t byteLimit = kMeshNoByteLimit);

void MeshBuilder_init(MeshBuilder* builder, int vertexCapacity, int faceCapacity);
void MeshBuilder_initLarge(MeshBuilder* builder);  // 150,000 vertices, 50,000 faces
// Sets both counts to 0; the arrays stay for reuse.
void MeshBuilder_reset(MeshBuilder* builder);
// Deletes both arrays.
void MeshBuilder_destroy(MeshBuilder* builder);

// Appends the object's local vertices and faces (select written 0).
void MeshBuilder_appendLocal(MeshBuilder* builder, const MeshObject* object);
// Appends its world vertices, world normals and faces with their world
// normals and select; the caller computes the world vertices first.
void MeshBuilder_appendWorld(MeshBuilder* builder, const MeshObject* object);
// A new heap object holding the builder's contents, placed at the origin,
// face pointers set; not named, no world fields, no normals recomputed. The
// builder keeps its contents.
MeshObject* MeshBuilder_emit(const MeshBuilder* builder);
