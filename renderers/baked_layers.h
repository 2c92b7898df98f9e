// The two baked lighting layers of a super-rendered scene, one vertex buffer
// per world object each: the shadows the plants cast from the daylight onto
// the world objects of status 2 (with one shadow mask and shadow texture per
// plant), and the light that emitter objects (status 55) throw onto the
// other world objects. Both are made by the projection passes on a reduced
// copy of every receiver. Main thread only: the builds use the device and
// switch the process-wide plane tolerances while they run.
#pragma once

struct MeshObject;
struct SceneContext;

// Layer buffer sizes and formats.
constexpr int kLayerBufferVertices = 12000;
constexpr int kLayerBufferIndices = 27000;
constexpr unsigned kPlantShadowLayerFormat = 0x2100C7;
constexpr unsigned kEmittanceLayerFormat = 0x200087;

// Builds the plant-shadow layers (releasing any previous ones first).
void buildPlantShadows(SceneContext* scene);
// Frees every plant's mask and shadow texture and every plant-shadow layer.
void releasePlantShadows(SceneContext* scene);
// Builds the emittance layers (releasing any previous ones first).
void buildEmittance(SceneContext* scene);
void releaseEmittance(SceneContext* scene);

// The plant's shadow mask side for the quality switch (1, 0, -1) and the
// plant description's parameter 9; other qualities keep `previous`.
int plantShadowMaskSize(int quality, float parameter9, int previous);

// A welded and twice coplanar-re-meshed copy (the caller owns it).
MeshObject* reduceMesh(const MeshObject* object);
// A new object in which each vertex that lies within a (position) and whose
// squared texture distance is below b matches the first earlier kept vertex
// is merged into it; faces left with a repeated vertex are dropped. The
// source's text moves to the result. Keyed objects take the keyed weld.
MeshObject* weldVertices(MeshObject* object, float a, float b);
