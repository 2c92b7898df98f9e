// The shadow cut of lightmap meshes: a mesh object cut along the shadow
// boundaries of a light's shadow trees so that each face is wholly lit or
// wholly shadowed by the light, as the light's bit in its tag records. The
// one-tree cut works in the LightBsp's lists; the whole-light cut's fast path
// makes the same cuts in arrays of its own (main thread only, both).
#pragma once

#include <cstdint>

#include "mesh/coplanar_remesh.h"
#include "physics/light_bsp.h"

// One tree. Faces turned towards the light whose tag has the bit type are
// cut by every distinct plane of the tree and the pieces sent down it: lit
// pieces keep the bit, shadowed ones lose it. Faces turned away lose the bit
// and stay whole. A new object, the caller's; the input's world positions
// and face world normals are rewritten. The point-light form takes the
// light's position, the day-light form the direction its light travels.
MeshObject* cutMeshByShadowTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                                Vector3 lightPosition);
MeshObject* cutMeshByDaylightShadowTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                                        Vector3 lightDirection);

// The distinct planes of the subtree (normalised; a plane facing the other
// way counts as the same), appended to cutPlanes in pre-order.
void collectTreePlanes(LightBsp* bsp, const ShadowTreeNode* node);
// Cuts the triangles by the planes of cutPlanes from planeIndex on, an edge
// shared by two triangles at one vertex; the result goes to splitPieces.
void splitWorkTrianglesByPlanes(LightBsp* bsp, int planeIndex, WorkTriangleList* triangles);
// Sends the pieces down the tree: lit leaves into litPieces, shadow leaves
// (bit type removed) into keptFaces.
void routeWorkTriangles(LightBsp* bsp, const ShadowTreeNode* node, WorkTriangleList* triangles, int type);

// The whole light: the tag of every face of a copy of the mesh becomes 1 for
// type 1, else gains type; then each tree whose shadow the mesh's world box
// reaches cuts the copy, which is welded and re-meshed tag by tag (a failed
// re-mesh drops that tree's cut). The input's world positions and world box
// are rewritten; the result is a new object, the caller's.
// The fast path's re-meshes use the memo given (one object's lights in
// turn share one: the next light's first re-mesh takes the regions of the
// last light's result), else one of the call's own.
MeshObject* cutMeshByLightShadows(LightBsp* bsp, MeshObject* mesh, int type, Vector3 lightPosition,
                                  RemeshRegionMemo* memo = nullptr);
MeshObject* cutMeshByDaylightShadows(LightBsp* bsp, MeshObject* mesh, int type, Vector3 lightDirection,
                                     RemeshRegionMemo* memo = nullptr);
// On (the start value), the whole-light cut takes its fast paths: a tree
// that the span of the box or of the pieces to cut settles is passed over
// before anything is cut (the box's span shows its shadow clear of the box,
// or every plane leaves the pieces on one side, routing them whole as the
// cut last found equal did); each tree cuts in arrays, which the weld reads
// as it would read the cut's object (never made); a tree whose cut equals
// what the last weld and re-mesh took skips that weld and re-mesh, which
// would give the same data again; and the re-meshes of one
// light's cuts take the regions a cut left as they were from the re-mesh
// before (RemeshRegionMemo). Off cuts through the work lists and welds and
// re-meshes after every tree (the reference the tests compare with). Either
// gives the same objects. Main thread only, like the cut.
extern bool shadowCutKeepsFixedPoints;
// For the benchmark and tests: how many welds and re-meshes were skipped
// after a tree's cut was compared with the last input, and how many
// trees were passed over with no cut compared (their cut known to equal
// that input; whether they reach the box is then not asked).
extern uint64_t shadowCutRemeshesSaved;
extern uint64_t shadowCutObjectsNotMade;
// And how many regions the fast path's re-meshes took from the re-mesh
// before instead of triangulating them, and how many they triangulated.
extern uint64_t shadowCutRegionsTaken;
extern uint64_t shadowCutRegionsMade;
// And how many of the fast path's planes the span of the vertices to cut
// put wholly on one side, so that no distance of theirs was needed.
extern uint64_t shadowCutPlanesPassedOver;

// The box that the whole-light cut tests against each tree: 8 corners
// between lo and hi (world coordinates in the vertices' local positions,
// placement zero) and its six sides as 12 faces.
MeshObject* newWorldBoxMesh(Vector3 lo, Vector3 hi);

// The tag count the re-meshing takes for a light bit: 2, 4, 8, 16 for the
// bits 1, 2, 4, 8, else 1.
int shadowCutTagCount(int type);
