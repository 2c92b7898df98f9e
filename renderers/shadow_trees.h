// The shadow trees of the daylight and of the device lights: the occluding
// geometry around the light is gathered into the scene's light work builder,
// its faces that look away from the light are cut into small flat groups and
// each group becomes a closed shadow volume (side quads along its outline as
// seen from the light, and a cap of the group's own triangles) that is added
// to the light's LightBsp.
#pragma once

#include "base/math3d.h"

struct LightBsp;
struct MeshBuilder;
struct SceneContext;

// The largest group of faces turned into one shadow volume.
constexpr int kShadowGroupFaces = 6;

// Empties the scene's light work builder (made on demand) and appends
// world-space copies of the world objects with faces, without bone tree,
// node graph or morph keys, whose box edges come within radius of the light
// and within 0.65 x precalcDistance in height: rooms (kind 0) as stored, the
// other kinds inside out. Geometry beyond the builder's capacity is dropped
// and logged once per build.
void gatherLightOccluders(SceneContext* scene, int containingObject, const Vector3& lightPosition, float radius,
                          int flags);

// The world object that holds point p: the first room whose box strictly
// contains p; else the first shell with faces that lists a room among its
// neighbours and whose box strictly contains p; else the object with faces
// whose position is nearest to p; -1 without one.
int findLightHolder(const SceneContext* scene, Vector3 p);

// Rebuilds the daylight's tree from the shells, the objects they hold and
// (vegetation-shadow mode 0) the plants not stored as leaves only, each
// with its far meshes up to the third last of its slots. mode is the
// scene's stored daylight-tree mode (-1); it selects nothing further.
void buildDaylightShadowBsp(SceneContext* scene, int mode);
void buildDaylightShadowBspDefault(SceneContext* scene);
// Rebuilds the tree of device light `light` from the geometry within
// 2 x precalcDistance x radiusFactor; clearAndInsert > 0 clears it first,
// records the holder object and inserts the volumes (every caller passes 1).
// A light number outside the device's lights does nothing.
void buildLightShadowBsp(SceneContext* scene, int light, float clearAndInsert, float radiusFactor);
void buildLightShadowBspDefault(SceneContext* scene, int light);

// The classified faces of the builder turned into shadow volumes: label[f]
// is 1 for a face turned to the light, else 0. The point light form takes
// its position, the daylight form the direction its light travels. Each
// volume with at least three sides and a cap goes into bsp.
void addBuilderShadowVolumes(LightBsp* bsp, const MeshBuilder* builder, int* label, bool daylight, Vector3 light);

// Frees the scene's light work builder (the recalculation's release).
void releaseSceneLightWorkBuilder(SceneContext* scene);

// The workers' views: for each of the 32 workers a view of the daylight tree
// and, for every light below the device's light count, one of its tree
// (made when missing, then sharing the source's trees).
void createLightBspViews(SceneContext* scene);
// Frees the light work builder and every worker view.
void releaseLightWorkData(SceneContext* scene);

// The trees a load that brought stored lighting leaves while super render is
// on: the daylight tree when some shell without bone tree, link word or morph
// keys exists, then every device light's tree at half the gathering radius.
void buildLoadedLightTrees(SceneContext* scene);
