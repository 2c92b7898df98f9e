// The frame's mirrors: the gathering of the mirror planes of the visible
// EMPTY world objects, the stencil mask of one plane with the walk that
// marks the objects its reflection draws, and the reflection passes (stencil
// mirrors drawn straight into the frame, texture mirrors drawn into a
// surface and laid over the mirror's pixels, optionally blurred).
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "render/device/render_device.h"

struct SceneContext;

// Mirror modes (the scene's classScene, setReflectionEffectDetails).
constexpr int32_t kStencilMirrors = 0;
constexpr int32_t kTextureMirrors = 1;             // drawn into the mirror surface, then composited
constexpr int32_t kTextureMirrorsNoComposite = 2;  // only drawn into the mirror surface
// The mirror surface: SECONDARY6 or SECONDARY8 with its texture number.
constexpr int32_t kMirrorTargetSixth = kSecondary1 + 5;   // SECONDARY6
constexpr int32_t kMirrorTargetEighth = kSecondary1 + 7;  // SECONDARY8
constexpr int32_t kMirrorTextureSixth = -6;
constexpr int32_t kMirrorTextureEighth = -8;
// The link-depth walk from a plane's first object.
constexpr int32_t kMirrorLinkDepth = 2;

// Empties the plane table, then gathers the planes of every visible EMPTY
// world object with planes, in index order: a plane joins the last record it
// matches (the same plane either way round: dot above 0.999 with |d - d'|
// below 0.001, or dot below -0.999 with |d + d'| below 0.001), else it makes
// a new record (normalised, with its blur ring count and step) unless it
// faces along the view (u.v of 0.7 or more) or the table is full.
void gatherMirrorPlanes(SceneContext* scene, Vector3 eye, Vector3 target);
// The stencil mask of plane record p: the link-depth walk from its first
// object and, with the stencil cleared, 1 written where the blended layers
// of its visible static objects are drawn. Nothing for a p outside the table.
void drawMirrorMask(SceneContext* scene, int32_t p);
// What drawMirrorMask(p) leaves besides the stencil and the walk's marks (the
// states, the constants, the current buffer), for when both still hold plane
// p's mask: the same calls without the walk, the clear and the draws.
void reapplyMirrorMask(SceneContext* scene, int32_t p);
// The marks of the link walk from world object `first` (linkDepth depth + 1
// through its neighbours and the objects standing in its box, as
// propagateWOLinkDepth(scene, -1, first, 0, maxDepth) sets them), found
// through the objects sorted by x. Callers clear every linkDepth first.
void walkMirrorLinks(SceneContext* scene, int32_t first, int32_t maxDepth);
// Frees the object lists of every record (the record count stays).
void clearMirrorPlaneLists(SceneContext* scene);

// The reflection passes of the gathered planes (when collectMirrors and
// drawMirrors are set, no script reflection plane is active and the device
// has a stencil buffer), then the plane lists emptied. width and height are
// those of the frame's target.
void drawMirrorPasses(SceneContext* scene, bool collectMirrors, bool drawMirrors, float width, float height);

// The blur constant of a texture mirror's composite: (0, step, 1, 1 / rings).
Vector4 mirrorBlurParams(int32_t ringCount, float blurStep);
// The ring radii the blur effect samples for a PARAMS value: from x, each
// ring adds y to the radius and takes w from z while z is above 0 (at most
// 64 rings, as the effect stops).
std::vector<float> mirrorBlurRingRadii(Vector4 params);

// setReflectionEffectDetails: 0 stencil mirrors; 1 and 2 texture mirrors on
// the sixth and the eighth surface; -1 and -2 the same without composite.
// Other values change nothing. Returns whether the value was taken.
bool setMirrorMode(SceneContext* scene, int32_t param);
