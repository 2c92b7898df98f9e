// The super-render build: world objects drawn from precalculated light. The
// step driver builds the daylight and light shadow trees, the lightmaps and,
// per world object, a render mesh cut along the shadow boundaries of its
// first three light slots (each face names the lightmap combination of the
// lights that reach it) with its draw buffer, its reflection-clipped buffer
// and its light-pass copy.
#pragma once

#include <cstdint>

struct MeshObject;
struct SceneContext;
struct VertexBuffer;

// The lit-slot bits of a face (1, 2, 4 for slots 0, 1, 2) to its lightmap
// entry: no light gives entry 0 (the ambient tile), bits 1 the patch's first
// entry, bits 2 to 7 the entry plus the bits (entry + 1 is the direction image).
int32_t litBitsLightmapEntry(int32_t lightmapEntry, int32_t litBits);

// Before the first step: step counter 0, the lightmap atlas freed and its
// pages reset, world vertices of every world object, the neighbour lists and
// the recalculation of every object.
void beginSuperRenderBuild(SceneContext* scene);
// The next step (the daylight tree; one light tree; one object's lightmaps;
// one object's buffers); true once the build is complete. With a super-render
// state other than 1 only the daylight tree is built.
bool superRenderBuildStep(SceneContext* scene);

// The cut render mesh and buffers of world object `world`; nothing for an
// object without faces or above 32,768 vertices or faces (its buffers stay).
void buildSuperRenderObject(SceneContext* scene, int world);

// The mesh's faces on the positive side of its reflection plane as a buffer,
// or `fallback` when the mesh has no plane or no face there. The mesh's
// reflectionClipBuilt says which: 1 for a buffer of its own, 0 for fallback.
VertexBuffer* buildReflectionClipBuffer(SceneContext* scene, MeshObject* mesh, VertexBuffer* fallback);
// The same for smooth-shaded meshes (normals smoothed per face group).
VertexBuffer* buildReflectionClipBufferSmooth(SceneContext* scene, MeshObject* mesh, VertexBuffer* fallback);

// The added object's buffers after a build.
void recalculateAdded(SceneContext* scene, int added);

// The script's ToggleSuperRendu: -1 when the state already equals toggle;
// otherwise the whole build in one go when the state was 0 (the baked
// plant-shadow and emittance layers released and built last), then the new
// state, and 1.
int toggleSuperRender(SceneContext* scene, int toggle);

// The process-wide build switch: on (1) once a super-render build has run,
// by a package load with the super-render state 1 or by ToggleSuperRendu;
// engine set-up and every package load turn it off first.
extern uint8_t superRenderBuildSwitch;

// The largest object the build cuts.
constexpr int kSuperRenderMaxElements = 32768;
