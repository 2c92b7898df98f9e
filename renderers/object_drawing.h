// The object drawers every pass of a frame draws through, one object at a
// time: skinned world objects (colour, dynamic-light and shadow-volume
// passes, depth and receive companions, CPU skinning above the 192 palette
// matrices), added objects (sprite cards, noise cuts, glass, environment-
// mapped and material items) with their flat, per-light, depth and receive
// variants and morph keys, and the daylight drawer of added objects with the
// daylight stage's chooser.
//
// Every drawer takes the scene that owns the object and a light scene whose
// lights, daylight, ambient colours and pass switches (drawSwitches) apply.
// Each chooses its effect (the object's or a material's shader context for
// the pass, else the pass's built-in effect), binds the object and light
// constants, draws through the draw core and restores what it changed: no
// override effect, no subset hook, subset filter -1 after material items,
// polygon offset 0 where it set one, and the device light count as found.
// A missing object, buffer or effect draws nothing.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;
struct VertexBuffer;

// The light constants: "Range" of a light of range r, (r, r x 8.4 / 12,
// 1 / (r - r x 8.4 / 12)) in single precision, the last 1e6 when the
// difference is below 1e-6; "Attenuation" 1 / max(att, 1e-6).
Vector3 lightRangeVector(float r);
float lightAttenuationInverse(float attenuation);
// The fixed daylight range vector.
constexpr float kDaylightRangeVector[3] = {1000.0f, 992.4f, 0.277777f};

// ---- Skinned world objects ----

// passKind 0 colour, -1 dynamic light, 1 shadow volume of the pass light when
// it is one of the object's lights, 2 shadow volume of the pass light;
// matrixMode 0 the tree's own matrices, 1 as stored, 2 relative to the
// instance. 1 when a shadow volume was drawn (and for passKinds 1 and 2
// outside render mode 0), else 0.
int drawWorldObject(SceneContext* scene, int32_t passLightIndex, int32_t objectIndex, int32_t containingIndex,
                    Vector3 position, int32_t passKind, int32_t matrixMode, SceneContext* lightScene);
int drawSkinnedDepth(SceneContext* scene, int32_t objectIndex, int32_t matrixMode);
int drawSkinnedReceive(SceneContext* scene, int32_t objectIndex, int32_t matrixMode);
// Rewrites the positions and normals of the object's draw buffer from its
// skeleton (two-bone blend); bone indices outside the node count take bone 0.
void skinWorldObjectOnCpu(SceneContext* scene, int32_t objectIndex);

// ---- Added objects ----

int drawAddedObject(SceneContext* scene, int32_t n, Vector3 position, const Matrix4& world, const Matrix4& reflection,
                    int32_t excludedLight, int32_t enviroPermit, bool skipStandard, SceneContext* lightScene);
int drawAddedPass(SceneContext* scene, int32_t n, Vector3 position, Matrix4 world, Matrix4 reflection,
                  int32_t excludedLight, int32_t enviroPermit, SceneContext* lightScene);
// The daylight drawer: daylight (daylightSlot >= 0 and not excludedLight)
// and one point light. Always 0.
int drawAddedObjectExt(SceneContext* scene, int32_t n, int32_t daylightSlot, const Matrix4& world,
                       const Matrix4& reflection, int32_t excludedLight, int32_t enviroPass, bool skipStandard,
                       SceneContext* lightScene);
int drawAddedExtPass(SceneContext* scene, int32_t n, int32_t daylightSlot, Matrix4 world, Matrix4 reflection,
                     int32_t excludedLight, int32_t enviroPass, SceneContext* lightScene);
// The daylight stage: drawAddedObjectExt for a daylit object that takes the
// daylight, else drawAddedPass.
void drawAddedInDaylight(SceneContext* scene, int32_t n, SceneContext* lightScene);

// Flat (unlit) drawing; after: nonzero draws only objects drawn last.
int drawAddedFlat(SceneContext* scene, int32_t n, int32_t after);
// One dynamic light added onto the object under world.
void drawAddedForLight(SceneContext* scene, int32_t n, const Matrix4& world, int32_t light);
// Shadow-map depth and receive drawers of one buffer (light kDayLight the daylight).
void drawDepth(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t light);
void drawMorphDepth(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t light);
int drawMorphDepthKeys(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t keyA, int32_t keyB,
                       float interpolant);
void drawReceive(SceneContext* scene, VertexBuffer* buffer, MeshObject* object);
void drawMorphReceive(SceneContext* scene, VertexBuffer* buffer, MeshObject* object);
int drawMorphReceiveKeys(SceneContext* scene, VertexBuffer* buffer, MeshObject* object, int32_t keyA, int32_t keyB,
                         float interpolant);

// ---- Morph keys ----

// The key count of added object n, or of its geometry source.
int getAddedMorphKeyCount(const SceneContext* scene, int32_t n);
// The object's keys (clamped to the count) and blend into its draw and
// shadow-volume buffers.
void applyAddedMorphKeys(SceneContext* scene, int32_t n);

// ---- Morph objects with explicit keys ----

// Draws object (draw and shadow buffers given) with keys keyA and keyB at
// interpolant; keyA -1, or a key outside 0 to keyCount - 1, keeps the
// buffers' own key state. light: the pass light, kDayLight the daylight (a
// temporary point light at the device light count), -1 none. passKind 1
// the shadow volume of the object's own light for this pass, 2 that of the
// given light, -1 the additive draw of one dynamic light, other values the
// colour draws by the light scene's passLight. The caller sets the device
// world matrix. 1 when a shadow volume was drawn, else 0.
int drawMorphObject(SceneContext* scene, int32_t light, int32_t n, int32_t containing, Vector3 position, int32_t keyA,
                    int32_t keyB, float interpolant, int32_t passKind, VertexBuffer* drawBuffer,
                    VertexBuffer* shadowBuffer, MeshObject* object, SceneContext* lightScene);
// World or added object n through drawMorphObject with its buffers and the
// morph effect of its kind; nothing in the daylight for an object outside
// every world object that takes no daylight. The device light count is put
// back.
int drawWorldMorphObject(SceneContext* scene, int32_t light, int32_t n, int32_t containing, Vector3 position,
                         int32_t keyA, int32_t keyB, float interpolant, int32_t passKind, SceneContext* lightScene);
int drawAddedMorphObject(SceneContext* scene, int32_t light, int32_t n, int32_t containing, Vector3 position,
                         int32_t keyA, int32_t keyB, float interpolant, int32_t passKind, SceneContext* lightScene);

// ---- Environment view of glass objects ----

// The environment image of glass object n: the scene seen from the object
// toward eye (the camera) into the current target, the world objects one
// link from the object's, without the object itself or other glass.
void drawGlassEnviroView(SceneContext* scene, Vector3 eye, int32_t n);
