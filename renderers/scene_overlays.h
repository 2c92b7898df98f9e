// What the scene render draws around and over the objects: the reflector
// contact test of the mirrored pass, the stopped scene's key-animated world
// objects and the plants, the selection brackets, the focus gizmo, the light
// halos and range circles, the physics link markers, the metaball surface
// rebuilt from the marker objects, the object links, the lightning bolts,
// the keyframe paths and the sun sprite. Main thread only; every routine
// works on the main scene and its device and draws nothing without one.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct Matrix4;
struct MeshObject;
struct RenderDevice;
struct SceneAnimation;
struct SceneContext;
struct ThunderBank;
struct VertexBuffer;

// v := (v, 1) x m (a row vector), divided by the resulting w; false, with v
// left as it was read, when w is 0 or not finite.
bool transformRowPoint(float v[3], const Matrix4& m);
// A point through the device's matrices (row vectors, each step divided by
// its w): world x view, then projection and screen; false when a step gives
// w = 0. `viewDepth` is the view-space z.
bool projectWorldPoint(const RenderDevice* device, Vector3 p, float out[3], float* viewDepth);
// A view-space point through the projection and screen matrices.
bool projectViewPoint(const RenderDevice* device, Vector3 view, float out[3]);

// True when the object stands on or in the reflector (a horizontal plane
// reflector of mode 1 or less), so the mirrored pass of a stopped scene
// leaves it out. `plane` is the reflector's reflection plane.
bool standsOnReflector(const MeshObject* object, const MeshObject* reflector, Vector4 plane, int32_t mode);

// While the scene is stopped: every world object with vertex-animation keys
// in its stored pose, through the morph-object drawer.
void drawStoppedSceneWorldObjects();
constexpr float kPlantNearRange = 40.0f;
// Every plant, near version within 40 units of the eye, far beyond; then on
// the full path the baked daylight shadow layer (with shadows on) and the
// world lightmap layer.
void drawPlants(SceneContext* scene, Vector3 eye, int32_t shadows, int32_t fullPath);

// Yellow corner brackets of an object's box (stored into its worldBox) and
// of a plant group (its near generator's slot meshes at its position).
void drawObjectBrackets(MeshObject* object);
void drawGroupBrackets(MeshObject* const* members, int lastMember, Vector3 position);
// One screen line with a one-pixel dark halo; nothing when an end is not in
// front of the camera.
void drawBracketLine(Vector3 p1, Vector3 p2, float r, float g, float b);

// The gizmo buffer (an arrow along +z) the focus gizmo and the key markers draw.
void setOverlayArrow(VertexBuffer* arrow);
// The focus gizmo and brackets: while stopped, or while playing with the
// gizmo switch (setParam 8) at 1.
void drawFocusGizmo(int32_t gizmoWhilePlaying);
// The light halos (while stopped, or with setParam 7 at 1) and, while stopped
// on the simple path, the range circles (left out when rangeCircles is false).
void drawLightHalos(int32_t halosWhilePlaying, bool rangeCircles = true);
constexpr int kRangeCircleSegmentLimit = 100;
// The segment count of a range circle of radius r on a target w wide: 16 +
// trunc(64 sqrt(r / w)), clamped to 0..100 before conversion; 0 for a radius
// that is not finite or not above 0.
int rangeCircleSegments(float r, float width);
void drawPhysicsLinkMarkers();
// The metaball settings the package gives (potential 50, grid 27, refinement 4).
extern float metaballPotentialSetting;
extern float metaballGridSetting;
extern int32_t metaballIntegerSetting;
// Rebuilds the scene's metaball surface from the objects of kind 666 and 667
// and the object links when `metaballsChanged` is set, and draws its wireframe.
void drawMetaballMarkers();
// The object links of the simple path: circles and capsules between linked
// world objects, attachment points of added objects.
void drawObjectLinks();

// The lightning bolts of a bank, as camera-facing ribbons seen from the eye.
// The ribbon's buffer (24 vertices) and the 1,024-number random table come
// from the engine's set-up.
void setThunderRibbon(VertexBuffer* ribbonBuffer, const int32_t* randomTable);
constexpr int kBoltPoints = 14;
extern Vector3 boltPoints[kBoltPoints];
void subdivideBolt(int a, int b, Vector3 p, Vector3 q);
void drawThunderBolts(ThunderBank* bank, Vector3 eye, Vector3 target);

// While the scene is stopped and its animation present: the camera keys and
// the focused objects' keys as arrows joined by lines.
void drawKeyMarker(Vector3 base, Vector3 aim, float size, int32_t texture);
void drawKeyframePaths(const SceneAnimation* animation);

// The sun sprite along the daylight (and its near glow), and the sprite for
// a direction the script names.
void drawDayLightScreenOverlay(SceneContext* scene);
void drawDayLightVectorOverlay(SceneContext* scene, Vector3 pos);
