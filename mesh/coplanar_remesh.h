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

#include <cstdint>
#include <functional>
#include <vector>

#include "mesh/mesh_object.h"

// Chooses the regions to re-mesh: given the source (world vertices fresh)
// and every region's faces in face order (regions in seed order), one flag
// per region; a region whose flag is 0 emits nothing. The regions kept come
// out exactly as without a filter, in the same order.
using CoplanarRegionFilter =
    std::function<std::vector<uint8_t>(const MeshObject* source, const std::vector<std::vector<int>>& regions)>;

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

// Re-meshes tag groups 0 .. tagCount - 1 (faces of other tags are left
// out); each region keeps its tag and the seed's texture values. With
// secondUvMode the vertices keep uv2 and no colour. Null when a triangulation
// reported a wrongly wound triangle. The source's neighbour table is
// rebuilt, its face sizes become |normal| squared and its selects and flood
// range change.
MeshObject* remeshCoplanarByTag(MeshObject* source, int tagCount, int secondUvMode);
