// The frame the edge-midpoint tessellators share: the result object sized
// from the source and its edge table, the six corner slots of a face being
// cut (its three corners and three edge midpoints, each with its corner
// texture coordinates) and the pieces written from slot triples.
#pragma once

#include <cstdint>
#include <functional>

#include "mesh/edge_tessellation.h"
#include "mesh/mesh_object.h"

namespace tessellation {

// Slots 0, 1, 2 are the face's corners; 3 + k is the midpoint of the edge
// from corner k to corner k + 1 (mod 3).
constexpr int kFourWayPieces[4][3] = {{0, 3, 5}, {5, 3, 4}, {1, 4, 3}, {2, 5, 4}};

struct CutSlots {
    int32_t vertex[6];  // -1 for an edge without midpoint
    Vector2 uv[6];
};

// Which of the parent's fields a piece (or an uncut copy) receives; the
// others are 0.
enum class PieceFields {
    Whole,     // the whole record
    Selected,  // normal, tag, select, select2, texture, texture2, group, ref
    Round,     // normal, tag, texture, texture2, ref
    RtPatch,   // normal, tag, select, texture, texture2, group, ref
};

bool faceInRange(const MeshObject* object, const MeshFace& face);

// The slots of a face from the table (midpoints looked up once each).
void cutSlots(const EdgeTable* table, int32_t vertexCount, const MeshFace& face, CutSlots* slots);

// Writes one piece from slots a, b, c.
void writePiece(MeshFace* out, const MeshFace& parent, PieceFields fields, const CutSlots& slots, int a, int b, int c);
// Writes the four pieces of the four-way cut at out[0..3].
void writeFourWay(MeshFace* out, const MeshFace& parent, PieceFields fields, const CutSlots& slots);
// The face copied once with the given fields, its own corners and corner map.
void writeUncut(MeshFace* out, const MeshFace& parent, PieceFields fields);

// Constructs the result named like the source with the source's vertices
// followed by one zeroed vertex per table edge and room for faceBudget
// faces (faceCount set to the budget). Null, before anything is allocated,
// when the counts pass the object limits or the records byteLimit
// (mesh_object.h).
MeshObject* beginResult(const MeshObject* source, const EdgeTable* table, int64_t faceBudget,
                        int64_t byteLimit = kMeshNoByteLimit);
// The four-way members: the table over the faces takesPart accepts (their
// edges a-b, b-c, c-a in face order) and the result sized for four pieces
// per such face and one copy per other face. Null when it does not fit (the
// table is then freed).
using FaceFilter = std::function<bool(const MeshFace&)>;
MeshObject* beginFourWay(const MeshObject* source, EdgeTable* table, const FaceFilter& takesPart);
// Writes the faces in source order: four pieces per accepted face, one
// uncut copy per other face.
void writeFourWayFaces(MeshObject* result, const MeshObject* source, const EdgeTable* table,
                       const FaceFilter& takesPart, PieceFields fields);
// Every face's tag and select set to 0.
void clearTagsAndSelects(MeshObject* object);

// Refreshes the face pointers and takes the source's settings; the result
// is no duplicate of another object.
void finishResult(MeshObject* result, const MeshObject* source);

// The pieces of a face whose edges k (corner k to k + 1) are marked as in
// marked: 1, 2, 3 or 4 slot triples written to pieces; returns the count
// (1: no marked edge, the face itself).
int markedEdgePieces(const bool marked[3], int pieces[4][3]);

// computeVertexNormals over every face, the vertices' flags (the vertex
// selection) kept: the per-key pass of an object with morph keys sets them.
void computeVertexNormalsKeepingFlags(MeshObject* object);

// Mean of two vectors.
Vector3 mean(const Vector3& a, const Vector3& b);
Vector2 mean(const Vector2& a, const Vector2& b);

// Bone indices (lo's first, hi's first, 0, 0) and weights (0.8, 0.2, 0, 0).
void setEdgeBlend(MeshVertex* out, const MeshVertex& lo, const MeshVertex& hi);

}  // namespace tessellation
