// Coplanar re-meshing: every connected region of coplanar faces is merged
// into its boundary contours (outline and holes), which the contour
// triangulator cuts into as few triangles as the outline needs.
//
// REMESH (remeshCoplanarFaces) keeps every boundary point, collinear ones
// included, and carries the seed face's texture values; re-meshing by tag
// (remeshCoplanarByTag) works tag group by tag group, removes collinear
// points, follows the boundary through vertices where several boundary edges
// meet and fails as a whole when a triangulation comes out wound the wrong
// way. Both write nothing process-wide, so the boolean workers may run them
// on their own objects at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "mesh/contour_triangulator.h"
#include "mesh/mesh_object.h"

// Chooses the regions to re-mesh: given the source (world vertices fresh)
// and every region's faces in face order (regions in seed order), one flag
// per region; a region whose flag is 0 emits nothing. The regions kept come
// out exactly as without a filter, in the same order.
using CoplanarRegionFilter =
    std::function<std::vector<uint8_t>(const MeshObject* source, const std::vector<std::vector<int>>& regions)>;

// The regions as one array: region r's faces are
// faces[start[r] .. start[r + 1]), count regions.
struct CoplanarRegionSpans {
    const int* faces = nullptr;
    const std::size_t* start = nullptr;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::span<const int> operator[](std::size_t r) const { return {faces + start[r], start[r + 1] - start[r]}; }
};
// CoplanarRegionFilter over the regions as one array (no array per region);
// the source it is given has fresh world positions only (its world normals
// are not made for it).
using CoplanarRegionSpanFilter =
    std::function<std::vector<uint8_t>(const MeshObject* source, const CoplanarRegionSpans& regions)>;

// A new object (the caller's). The source's face tags become region numbers
// (1, 2, ...) and its world vertices are refreshed. Regions grow from the
// first untagged face whose normal is longer than 0.5 over connected faces
// within toleranceMedium of its normal (degenerate faces taken along); a
// region of one face is copied through. Faces no region reaches are left
// out. The result has tag 0 on every face, the source's position, rotation
// and carried settings but drawFlags, and fresh normals. An object without
// faces gives an empty object. With a filter only the regions it keeps are
// emitted.
MeshObject* remeshCoplanarFaces(MeshObject* source, const CoplanarRegionFilter& keep = {});

// mergeCoincidentVertices (factor 1) on a copy, then remeshCoplanarFaces;
// the result takes the source's settings once more.
MeshObject* remeshCoplanarWelded(MeshObject* source, const CoplanarRegionFilter& keep = {});

// remeshCoplanarFaces, and with `vertexNormals` false the same object but for
// its vertex normals, which are left zero (the face normals are computed as
// remeshCoplanarFaces computes them): for a caller whose next steps compute
// the vertex normals anew.
MeshObject* remeshCoplanarFacesWithNormals(MeshObject* source, const CoplanarRegionFilter& keep, bool vertexNormals);
// remeshCoplanarWelded without a filter, its merge and re-mesh leaving the
// vertex normals (zero in the result); the faces, face normals and every
// other field are remeshCoplanarWelded's.
MeshObject* remeshCoplanarWeldedFaceNormals(MeshObject* source);
// remeshCoplanarWeldedFaceNormals with a filter given the regions as one
// array: remeshCoplanarWelded's object with a CoplanarRegionFilter choosing
// the same regions, but for the vertex normals. A `sortedWindow` of 0 or
// more is mergeCoincidentVerticesFaceNormals's: the source is already
// sorted (sortedCopyAlongLongestAxis) and that is its sort's value. With
// `emittedFaces`, the number of faces of the result that each region the
// filter keeps gives, region by region: the result's faces are those runs
// in turn.
MeshObject* remeshCoplanarWeldedFaceNormalsBySpans(MeshObject* source, const CoplanarRegionSpanFilter& keep,
                                                   int sortedWindow = -1,
                                                   std::vector<uint32_t>* emittedFaces = nullptr);
// The same object for a caller that deletes the source next without reading
// its records: the merge takes the source's vertex and face arrays
// (mergeCoincidentVerticesFaceNormalsTaking), which leaves it without them.
MeshObject* remeshCoplanarWeldedFaceNormalsTaking(MeshObject* source, const CoplanarRegionSpanFilter& keep,
                                                  int sortedWindow = -1, std::vector<uint32_t>* emittedFaces = nullptr);

// Re-meshes tag groups 0 .. tagCount - 1 (faces of other tags are left
// out); each region keeps its tag and the seed's texture values. With
// secondUvMode the vertices keep uv2 and no colour. Null when a triangulation
// reported a wrongly wound triangle. The source's neighbour table is
// rebuilt, its face sizes become |normal| squared and its selects and flood
// range change.
MeshObject* remeshCoplanarByTag(MeshObject* source, int tagCount, int secondUvMode);

// What re-meshing by tag made of each region of its last call, for a next
// call on an object that keeps many of those regions (a mesh cut again).
// A region's triangulation reads nothing but its seed's face values, its
// normal, its faces' corners (by which of the region's vertices they name,
// not by their numbers) and the position, world position, uv, colour and
// uv2 of those vertices, with the tolerances of the call; its group gives
// the output faces their tag and nothing else. A region equal to one of the
// last call in all of these takes that region's output (with its own group
// as the tag) instead of walking and triangulating again. Regions are
// compared whole, so the result is the one without the memo byte for byte.
// One memo per chain of calls on one thread.
struct RemeshRegionMemo {
    struct Region {
        std::size_t keyStart, keyLength;                             // its words in keys
        std::size_t vertexStart, vertexCount, faceStart, faceCount;  // its output
        uint64_t hash;
    };
    struct Call {
        std::vector<uint32_t> keys;  // the first keyCount words are the regions'
        std::size_t keyCount = 0;
        std::vector<Region> regions;
        TriangulationOutput out;  // the call's whole output, which the regions' ranges index
        // The result's face and vertex normals, when it summed them: a
        // region's output vertices belong to its faces alone, so a region
        // taken again has these normals again.
        std::vector<Vector3> faceNormals, vertexNormals;
        bool normals = false;
    };
    Call last, current;
    // Where this call's taken regions lie in its output and in last's.
    struct Taken {
        std::size_t vertexStart, vertexCount, faceStart, faceCount, lastVertexStart, lastFaceStart;
    };
    std::vector<Taken> taken;
    std::vector<int32_t> table;  // last's regions by hash (open addressing, -1 free)
    std::vector<uint32_t> labelStamp;
    std::vector<int32_t> label;
    uint32_t generation = 0;
    float tolerances[3] = {0.0f, 0.0f, 0.0f};    // those of last's call
    uint64_t regionsTaken = 0, regionsMade = 0;  // regions taken from the last call, and triangulated
};
// remeshCoplanarByTag, the same result, taking regions from the memo's last
// call and leaving this call's there (null memo: the plain call).
MeshObject* remeshCoplanarByTag(MeshObject* source, int tagCount, int secondUvMode, RemeshRegionMemo* memo);
