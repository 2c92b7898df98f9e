// Clean-ups of cutting, boolean and break-up results: a weld that merges
// coincident vertices only within one face tag (and snaps them together
// across tags), and the loop that alternates welding and coplanar
// re-meshing until the face count stops falling. Neither writes anything
// process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_object.h"

// Every vertex takes the tag of the last face using it (in its mark). Each
// vertex gets a cell key of a 512-step grid over the sphere of radius R
// (the largest distance of a vertex from the origin; every key is 0 when R is
// 0) and is compared, in index order, with the earlier vertices of exactly
// the same key: within posTol and uvTol (strictly) of one of the same tag it
// merges into it, of another tag it takes its position and stays apart.
// Collapsed faces are dropped; the kept ones carry normal, tag, ref, extra,
// texture, texture2 and group, with select 0 and no corner coordinates.
// Normals for all faces. Name, placement and drawing settings come from the
// source; its text moves to the result, which is all the source loses (tags,
// keys and snapped positions live in working arrays).
MeshObject* weldVerticesByTag(MeshObject* object, float posTol, float uvTol);
// The same for a caller whose next step welds the result again and so
// recomputes every normal: the normals are left as copied from the object.
MeshObject* weldVerticesByTagForReweld(MeshObject* object, float posTol, float uvTol);
// The same for a caller that reads only the result's face normals (the
// whole-light cut, which re-meshes the result by tag and drops it): the face
// normals are computed as weldVerticesByTag computes them, the vertex
// normals are left as copied from the object.
MeshObject* weldVerticesByTagFaceNormals(MeshObject* object, float posTol, float uvTol);

// A cut given as arrays, in the form a shadow cut holds it: the vertices
// it keeps (the source's own first, then those its splits made) and its
// faces as pieces of the source's faces, the kept ones first, then the lit.
struct TagWeldCutVertex {
    Vector3 pos, world;  // world is the cut's own; the weld reads pos, uv and uv2
    Vector2 uv, uv2;
    float distance;  // the cut's working distance to a plane
};
struct TagWeldCutFace {
    int32_t corners[3];  // positions in the cut's vertex array
    int32_t sourceFace;  // the source face the piece is part of
    int32_t tag;
};
// The object the cut stands for: when kept and lit both hold faces, an
// object of vertexCount vertices (pos, uv and uv2 from the array, every other
// field cleared) and of the pieces' faces in turn (each the source face's
// record with the piece's corners and tag), without name or text, with the
// source's settings; when either list is empty, a copy of the source whose
// faces lose the bit removedBit when lit is empty. Every corner of a piece is
// below vertexCount and every source face below the source's face count.
struct TagWeldCut {
    const MeshObject* source = nullptr;
    const TagWeldCutVertex* vertices = nullptr;
    std::size_t vertexCount = 0;
    const TagWeldCutFace* kept = nullptr;
    std::size_t keptCount = 0;
    const TagWeldCutFace* lit = nullptr;
    std::size_t litCount = 0;
    int removedBit = 0;
};
// weldVerticesByTagFaceNormals of the object the cut stands for, bit for
// bit, read from the arrays and the source without making that object; the
// text, when the cut is a copy, is copied from the source, which stays as
// it is.
MeshObject* weldCutByTagFaceNormals(const TagWeldCut& cut, float posTol, float uvTol);

// Weld (toleranceSmall, toleranceMedium) and re-mesh by tag (one tag group)
// until the face count no longer falls; a re-mesh that would raise the count
// or fails gives the welded mesh of that pass. The result takes the source's
// blendMode; passes, when given, receives the number of passes run. An
// object without faces gives a plain copy.
MeshObject* simplifyMeshUntilStable(MeshObject* object, int* passes = nullptr);
// The same, then faces tagged by their group and welded by tag, so that
// faces of different mapping groups keep vertices of their own.
MeshObject* simplifyMeshUntilStableKeepMaps(MeshObject* object);
