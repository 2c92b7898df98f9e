// Stencil shadow volumes: drawing one object's shadow-volume buffer for a
// light (with the object's own volume effect and the near-plane constants,
// or through the device's built-in stencil technique), the added objects'
// volumes with and without the camera test, the skinned world objects'
// volumes with their bone palette, and the test that decides whether the
// camera may lie inside the volume a caster throws from a light, which
// chooses between the capped volume and its sides only.
//
// A shadow-volume buffer (flag VB_STENCIL) holds first its side triangles,
// two per mesh edge (shadowEdgeTriangles of them), then one cap triangle per
// face. It records the light it is drawn for (light), the extrusion of the
// built-in technique (effectVar), its draw count (drawIndexCount, normally
// indexCount) and, for morph buffers, its interpolant.
#pragma once

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;
struct VertexBuffer;

// P the light, D the vector from the light to the caster's centre (scaled
// in place onto the camera's projection on the axis), C the camera, s the
// caster's radius. True: the camera may be inside, draw the capped volume;
// false: draw the sides only. A zero D answers true.
bool testShadowVolumeCamera(Vector3 P, Vector3* D, Vector3 C, float s);

// The extrusion of an object's volume: 1.4 x its draw radius + the scene's
// shadow-volume extra.
float shadowVolumeExtrusion(const SceneContext* scene, const MeshObject* object);

// Draws the volume buffer of object for the light at lightPosition; the
// caller has set the device world matrix. With the object's own volume
// effect (its edgesEffect) the effect gets "VAR" (extrusion, 0, near +
// 0.1), "Light", "VIEWPROJ", "PROJNEARPLANE", "VIEW", "WORLD", "VSParams"
// and "PSParams" (the actual clone's while one is drawn) and draws it;
// without one the buffer takes shadowVolumeExtrusion as its extrusion
// (the argument is not used) and the device's stencil technique draws it.
// Nothing for a null buffer, object, scene or device.
void drawShadowVolume(SceneContext* scene, VertexBuffer* volume, MeshObject* object, Vector3 lightPosition,
                      float extrusion);
// The same for a morph buffer: the effect is the object's own or else the
// buffer's, both get the constants and "Interpolant"; only the object's own
// is made the draw effect; no extrusion is stored.
void drawShadowVolumeInterpolated(SceneContext* scene, VertexBuffer* volume, MeshObject* object, Vector3 lightPosition,
                                  float extrusion);
// Added object n's volume for device light a under the world matrix. While
// the switch scene's camera test (its lightPassSwitch) is on and the camera
// may not be inside, only the sides are drawn; the draw count is back to the
// full count afterwards. Nothing when n names no added object with a volume
// buffer or a names no device light.
void drawAddedShadowVolume(SceneContext* scene, int n, int a, MeshObject* object, const Matrix4& world,
                           const SceneContext* switchScene);
// Added object n's volume for device light a with a world matrix the script
// gave; no camera test.
void drawAddedShadowVolumeWithMatrix(SceneContext* scene, int n, int a, const Matrix4& world);

// The volume of world object w, which carries a bone tree, drawn with its
// worldShadowBuffers entry's own effect: "VAR" (extrude, 0, near + 0.1),
// "Light", "VIEWPROJ", "PROJNEARPLANE", "VIEW" and "PALETTE" (bone matrix i
// x the device's full world matrix while the tree's markBound is negative,
// else as they are; at most 192). Leaves the RENDER pass state set.
// Nothing without an entry.
void drawSkinnedShadowVolume(SceneContext* scene, int w, Vector3 lightPosition, float extrude);
