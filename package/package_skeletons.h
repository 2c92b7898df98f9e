// The skeleton and per-vertex sections of a scene package: bone trees,
// world morph keys, added LOD meshes and bone weights.
#pragma once

#include <cstdint>

struct BlockReader;
struct PackageHeader;
struct PackageSource;
struct SceneContext;

// Bone trees into the scene's world bone tree table; a refused record or one
// for a missing world object is consumed and dropped.
void readBoneTreesSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, bool* sourceEnded);
// World morph keys: K keys of one position and normal per vertex.
void readMorphKeysSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                          bool* sourceEnded);
// Added LOD meshes, decoded by decode jobs (layout 22); waits for them.
void readLodMeshesSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                          bool* sourceEnded);
// Bone weights into the vertices of the listed world objects.
void readBoneWeightsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                            bool* sourceEnded);
