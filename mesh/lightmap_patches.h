// Lightmap patches of a MeshObject: its faces grouped into flat connected
// patches, each with a rectangle in the object's space that its lightmap
// images cover, and the second texture coordinates of the patch's vertices
// spread over that rectangle. GL-free; recomputed at every load.
#pragma once

#include "mesh/mesh_object.h"

// The rectangle of one patch (object space): it spans from origin along
// cornerA - origin and along cornerB - origin. uvDeltaA and uvDeltaB are the
// first texture coordinates' change along those two sides (x and y used).
struct LightmapPatch {
    Vector3 origin;
    Vector3 cornerA;
    Vector3 cornerB;
    Vector3 normal;
    Vector3 uvDeltaA;
    Vector3 uvDeltaB;
};

// Faces whose normals dot the seed face's above this join its patch.
constexpr float kLightmapPatchFlatness = 1.0f - 0.001f;

// Labels the faces (tag 1, 2, ...: in the order of each patch's lowest face
// index) into patches of faces connected through shared edges (two vertex
// indices) whose normals stay within kLightmapPatchFlatness of the seed
// face's; sets the patch vertices' second texture coordinates to 0..1 over
// the patch rectangle (framed by vec3Base of the seed normal) and returns the
// records indexed by label (array new, index 0 unused), *patchCount the
// highest label. Null and 0 patches, with nothing changed, for an object
// without faces or vertices, or with a face naming a vertex outside it.
LightmapPatch* buildLightmapPatches(MeshObject* object, int* patchCount);
