// Shadow maps: the depth of the casters around a light rendered into the
// device's secondary surfaces, and the stencil pass that marks the pixels
// those maps shadow.
//
// A map holds, for every caster texel whose texture alpha is not below 0.1,
// the distance from the texel to "LIGHTPOS" times "MULTI".x packed into the
// colour channels; a cleared map is white, the farthest value. The maps of
// a light are the secondary surfaces of one of three sets (the scene's
// lightPassState says which): four perspective maps around a point light,
// one for a spot, one orthographic map along a direction.
//
// The light passes' bodies (drawPointShadowMap, drawRenderShadowMap,
// drawDirectionalShadowMap, drawSpotShadowMap) load the device's scene
// projection for their perspective maps and leave the projection to the
// caller, who puts its camera's back afterwards (and its render target and
// view, except where a routine says it restores them). Every body returns 1
// when some caster was drawn into its map, else 0; a map index outside 0 to
// 3 or a map set that names none of the three sets draws nothing and gives 0.
//
// The scene renderers' own passes (drawDaylightShadowMapPass,
// drawShadowMappedPass, drawShadowMapReceiverPass) do the same for the
// frame's daylight map and the four maps of each shadowed point light.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;
struct SceneList;

// The half extent, in world units, of the part of the sphere (p, r) that the
// current view of the scene's device puts inside the unit square (x and y
// over depth, scaled by the device's fov value k): r for a sphere wholly
// inside, 0 for one wholly outside, the larger of the two clipped extents
// otherwise. A sphere centred at or behind the eye, or of radius 0, cannot
// be placed on the square and gives r: as if it filled the view.
float projectedSphereExtent(const SceneContext* scene, Vector3 p, float r);

// Widths of the orthographic maps from the casters near the camera (nearest:
// the largest projected extent, far: the farthest reach seen).
// The daylight map: max(forced, min(768, max(16, min(2 x shadowDistance +
// 0.4 x nearest + 4, far + 24)))).
float daylightShadowMapWidth(float forced, float shadowDistance, float nearest, float far);
// The directional map: max(32, min(2 x shadowDistance + 0.4 x nearest + 4,
// far + 4)).
float directionalShadowMapSize(float shadowDistance, float nearest, float far);
// The map set (0 first, 1 second, 2 third, -1 keep the set of the previous
// pass) of a point light's four maps in the scene renderers, from the
// scene's shadowMapPrecision and the light's map set.
int shadowMappedPassSet(int32_t precision, int32_t lightMapSet);
// The set choice of the script shadow bodies: 0 third, 1 second, 2 first,
// any other value -1 (keep).
int renderShadowMapSet(int32_t choice);

// ---- The light passes' bodies ----

// Map i (0 to 3) of point light `light` (a device light), looking along
// direction from the light.
int drawPointShadowMap(SceneContext* scene, int32_t mapIndex, const Matrix4& cameraView, int32_t light,
                       Vector3 direction);
// The same for the script shadows: every caster, the map always cleared.
int drawRenderShadowMap(SceneContext* scene, int32_t mapIndex, const Matrix4& cameraView, int32_t light,
                        Vector3 direction, int32_t setChoice);
// One orthographic map along direction around the camera, then its own
// stencil receive pass into callerTarget (made current again first).
int drawDirectionalShadowMap(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction,
                             int32_t callerTarget, int32_t setChoice);
// The map of a spot (spotMap 0) or of a projected-texture spot (1).
int drawSpotShadowMap(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction,
                      int32_t spotMap);

// The receive pass of a light whose maps were drawn: the objects drawn into
// the maps and the objects near the light drawn again from the camera with
// the active shadow-mapping effects, leaving stencil 1 on every shadowed
// pixel. The stencil is cleared first only while the light pass state's
// stencilCleared is 0 (then 1). The caller has made its colour target and
// the camera view current. Returns 0.
int drawShadowReceivePass(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction);

// ---- The scene renderers' passes ----

// The frame's daylight map (light kDayLight, the daylight direction), sized to
// the casters around the camera; the world objects of worldList (values are
// world-object indices) are drawn into it only when some other caster was.
// In render mode 1 a non-empty map is then resolved into the stencil. While
// the scene's exteriorShadows is set the last map stays, its constants are
// bound again and its result returned. restoreTarget is made current at the
// end. 1 when something was drawn.
int drawDaylightShadowMapPass(SceneContext* scene, int32_t lightSlot, const Matrix4& cameraView,
                              const SceneList* worldList, int32_t light, Vector3 direction, int32_t restoreTarget);
// Map i (0 to 3) of point light `light` (a device light) for the scene
// renderers; the caller restores its target, view and projection.
int drawShadowMappedPass(SceneContext* scene, int32_t mapIndex, int32_t lightSlot, const Matrix4& cameraView,
                         const SceneList* worldList, int32_t light, Vector3 direction);
// The four maps of one point light drawn one after another with nothing
// else run between them: from openFourMapStretch to closeFourMapStretch,
// drawShadowMappedPass for that light and slot works out the tests of the
// scene's added casters that the map's direction does not change, and the
// objects with depth effects, at its first map and uses them for the next
// ones. Nothing is kept for a scene whose clones carry script functions or
// that has registered scenes; nothing outlives the close.
//
// kept, when given, holds what of the scene's own objects no light changes,
// from one stretch to the next of the same scene: each added object's
// sphere, whether its switches and holder let it cast at all and the light
// its slot takes; the world objects with a bone tree that are shown; the
// objects with depth effects. Its owner marks it invalid (valid false)
// whenever a script may have run or the objects' light choice may have
// moved since it was listed; a stretch lists it again then, or when the
// scene, the object counts or the way lights are chosen differ, or the slot
// while the slots' stored lights are used (else every slot's light is the
// nearest one, and one list serves all three slots). A slot light that
// reads what the passes between two lights change (a record past the
// defined lights, an added object's daylight mark) is worked out at each
// light.
struct MapCasterList {
    struct Added {
        int32_t n;
        Vector3 centre;
        float radius;
        int32_t light;  // the slot's light (live: worked out at each light)
        bool casts;     // shown, casting, its holder in the frame
        bool live;
    };
    bool valid = false;
    const SceneContext* scene = nullptr;
    bool storedLights = false;  // listed with the lights stored in the slots (else the nearest)
    int32_t slot = 0, addedCount = -1, worldCount = -1;
    std::vector<Added> added;  // every added object there is, in table order
    // The spheres of `added` by coordinate (padded to a multiple of four),
    // by four places the objects that cast (bit b for place 4 g + b), and
    // whether each entry's n is its place (no missing object before it).
    std::vector<float> xs, ys, zs, radii;
    std::vector<uint8_t> castGroups;
    bool tableOrder = true;
    std::vector<int32_t> trees;  // shown world objects with a bone tree, in table order
    std::vector<const MeshObject*> contexts;
};
void openFourMapStretch(SceneContext* scene, int32_t lightSlot, int32_t light, MapCasterList* kept = nullptr);
void closeFourMapStretch();
// Render mode 1: the stencil marks of a point light's four maps (the stencil
// cleared first), with the caller's target and camera view current. 0.
int drawShadowMapReceiverPass(SceneContext* scene, int32_t lightSlot, const Matrix4& cameraView,
                              const SceneList* worldList, int32_t light, Vector3 direction);
