// The scene render.
#include "engine/scene_render.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/matrix4.h"
#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/engine_parameters.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "physics/prop_physics.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/fog_slice.h"
#include "renderers/frame_render_driver.h"
#include "renderers/render_settings.h"
#include "renderers/scene_overlays.h"
#include "renderers/scene_render_seams.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_switches.h"
#include "scene/simple_path_state.h"
#include "scene/thunder_banks.h"
#include "scene/visibility_tests.h"
#include "script/runtime/run_script.h"

// Any nonzero value makes renderScene leave out the fog slices, the sky dome, the objects, the
// halos, plants, petals and bolts. The state setup, the simple path's clones, the keyframe paths,
// the metaball markers and the object links still run.
uint8_t skipSceneDraw = 0;
int32_t shadowsSwitch = 0;
uint8_t shadowMappingDegrade = 0;
int32_t softShadowsInGlow = 0;
// Stands in for the scene's occlusionRange while drawFullPath runs for a fullPass other than 1;
// the scene's own value is put back afterwards.
float glowZFar = 10000.0f;
// The added-object count at the last resetAddedObjects. No real count equals -1, so that value
// forces the reset on the next simple-path draw.
int32_t lastAddedCount = -1;
// Rebuilt on each simple-path draw: key is the sorting distance, value the object's index in the
// scene. Empty object slots get no entry, so a position in this table is not an object index.
KeyedPair worldDistanceTable[kSceneRenderTable];
KeyedPair addedDistanceTable[kSceneRenderTable];
// One flag per object index. resetObjectDrawFlags sets them to 1 before a draw;
// updateDrawFlagsAfterRender then narrows them after a full-path draw while the scene plays.
uint8_t worldDrawFlags[kSceneRenderTable];
uint8_t addedDrawFlags[kSceneRenderTable];
int32_t addedInsiders[kSceneRenderTable];
int32_t addedAttachments[kSceneRenderTable];
int32_t worldEnvIndices[kSceneRenderTable];
int32_t worldEnvStates[kSceneRenderTable];
int32_t addedNavPartners[kSceneRenderTable];

namespace {

constexpr int kWhiteTexture = 1023;

// Limits a scene count to the size of the tables above. Every loop that indexes them takes its
// bound from here, so objects past kSceneRenderTable are passed over by those loops instead of
// writing outside the arrays.
int clampedCount(int n) { return n < 0 ? 0 : (n > kSceneRenderTable ? kSceneRenderTable : n); }

// A null function means that no hook is set, so callers need no test of their own.
void runHook(ScriptFunction* function)
{
    if (function) runScriptInt(function, nullptr);
}

// Both return references into the camera rig, not copies, so a change to the rig in the middle of
// a frame shows up in the draws that follow.
const Vector3& frameEye() { return cameraRig.lastEye; }
const Vector3& frameTarget() { return cameraRig.lastTarget; }

}  // namespace

// The caller must have checked that skyDome exists. Depth is switched off so that the dome cannot
// hide what is drawn later, and the turned world matrix stays on the device until renderScene sets
// identity right after the call.
void drawSkyDome(RenderDevice* d, uint8_t fullPass)
{
    Matrix4 sky;
    mat4Identity(&sky);
    mat4MulEulersDegrees(&sky, 0.0f, 0.0f, 180.0f);
    setDeviceWorldMatrix(d, &sky);
    setRenderState(d, kDepthState, kDepthOff);
    setEffectTexture(skyDome, "Tex", fullPass == 1 ? 1100 : 1101);
    setEffectWorldViewProj(skyDome, "MODEL");
    setCurrentVertexBuffer(d, skyDome);
    drawCurrentVertexBuffer(d);
}

void restoreSceneViewAfterObjects(RenderDevice* d, float width, float height)
{
    // The screen, or no target index (-1), gets the device's full size; another target gets the
    // width and height passed in, cut to whole pixels. The projection below uses the device's size
    // in both cases.
    if (d->currentTargetIndex == kScreenTargetIndex || d->currentTargetIndex == -1)
        setDeviceViewport(d, 0, 0, d->deviceWidth, d->deviceHeight);
    else setDeviceViewport(d, 0, 0, int(width), int(height));
    applyProjectionWithSize(d, d->deviceWidth, d->deviceHeight);
    setViewMatrix(d, &viewMatrix);
    setWorldIdentity(d);
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kDepthState, kDepthOn);
    // Has to follow kDepthOn: the blended draws that come next are tested against the scene's
    // depth but leave no depth of their own.
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kCullState, kFrontClockwise);
}

// Only ever sets marks, never clears one, and leaves the added objects alone. A null scene is
// accepted and does nothing.
void markWorldObjectsForFrame(const SceneContext* s)
{
    if (!s) return;
    const int worlds = clampedCount(s->worldCount);
    for (int i = 0; i < worlds; ++i)
        if (MeshObject* w = s->worldObjects[i]) setObjectFrameVisible(w, 1);
}

// Fog slices from the far distance down to just past the near one, the
// farthest first, between the fog state block and blending off (or on).
void drawSceneBackFog(RenderDevice* d, float width, float height, int endBlend)
{
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kCullState, kFrontClockwise);
    const int n = fogSliceCount;
    // With fogSliceCount at 0 or below the body never runs, so the division by n cannot meet a
    // zero.
    for (int k = n; k >= 1; --k) {
        const float t = float(k) / float(n);
        // Blends linearly from near to far. With near 100, far 500 and 4 slices, k = 4 gives t = 1
        // and 500, then 400, 300, and k = 1 gives t = 0.25 and 0.75 * 100 + 0.25 * 500 = 200, one
        // step beyond the near distance.
        drawFogSlice(frameEye(), frameTarget(), width, height, (1.0f - t) * fogNear + t * fogFar);
    }
    setRenderState(d, kBlendState, endBlend);
}

namespace {

void drawBackFog(RenderDevice* d, float width, float height, int endBlend)
{
    drawSceneBackFog(d, width, height, endBlend);
}

// Every object marked to be drawn. The world objects' frame marks are what
// the renderers' visibility pass starts from: it keeps the marks of the
// shown objects in view and never sets one, so the frame draws exactly the
// world objects marked here.
void resetObjectDrawFlags(const SceneContext& s)
{
    const int worlds = clampedCount(s.worldCount), addeds = clampedCount(s.addedCount);
    for (int i = 0; i < worlds; ++i) worldDrawFlags[i] = 1;
    for (int i = 0; i < addeds; ++i) addedDrawFlags[i] = 1;
    markWorldObjectsForFrame(&s);
}

bool nameIs(const MeshObject* o, const char* text) { return o && std::strcmp(o->name, text) == 0; }

// After a change of the added-object count: every added object visible (the
// markers too: the simple path shows "TAG" and navigation objects in white),
// the "TAG" and navigation objects retextured white and rebuilt, the
// navigation partners found again with each object placed from its position
// and rotation again, and the per-object attachment tables emptied.
void resetAddedObjects(SceneContext& s)
{
    const int addeds = clampedCount(s.addedCount);
    // Keeps the raw count, not the clamped one, because drawSimplePath compares it with the raw
    // count. A clamped value would never match a scene larger than the table, and the reset would
    // run on every draw.
    lastAddedCount = s.addedCount;
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = s.addedObjects[i];
        s.addedVisible[i] = 1;
        // "TAG" must be the whole name, while "NAV" may stand anywhere in it. The visible flag
        // above is set even for an empty slot.
        if (!o || !(nameIs(o, "TAG") || std::strstr(o->name, "NAV"))) continue;
        for (int f = 0; f < o->faceCount && o->faces; ++f) o->faces[f].texture = o->faces[f].texture2 = kWhiteTexture;
        o->modified = 1;
    }
    for (int i = 0; i < addeds; ++i) {
        char partner[32];
        std::snprintf(partner, sizeof partner, "NAVADD%d", i);
        // The partner of i is the first added object whose whole name is NAVADD followed by i: if
        // object 7 is named NAVADD3, entry 3 becomes 7. Without a match the entry stays -1. The
        // search compares every pair of objects, which is affordable because it runs only when the
        // count changes.
        addedNavPartners[i] = -1;
        for (int j = 0; j < addeds; ++j)
            if (nameIs(s.addedObjects[j], partner)) {
                addedNavPartners[i] = j;
                break;
            }
        if (MeshObject* o = s.addedObjects[i]) o->options = 0;  // no longer placed by a physics body
    }
    // Covers the whole table rather than the live objects, so an index that comes into use later
    // starts from the defaults.
    for (int i = 0; i < kSceneRenderTable; ++i) {
        addedAttachments[i] = kNoAttachment;
        worldEnvIndices[i] = -1;
        worldEnvStates[i] = 0;
    }
}

// The distance from the eye to the far side of the object's sphere, so a large object sorts as
// farther than a small one at the same place. With the eye at the origin, an object at (3, 4, 0)
// with radius 2 gets 5 + 2 = 7. The object must not be null.
float distanceKey(const MeshObject* o)
{
    const Vector3& e = frameEye();
    const float dx = o->position.x - e.x, dy = o->position.y - e.y, dz = o->position.z - e.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) + o->radius;
}

// Fills the table with the farthest object first and returns the number of entries, which is below
// count when slots are empty. Callers must loop over the returned number, since later entries are
// left from earlier draws.
int fillDistanceTable(KeyedPair* table, MeshObject* const* objects, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (objects[i]) table[n++] = {distanceKey(objects[i]), i};
    // The sort takes an inclusive last index, hence n - 1; none or one entry needs no sorting.
    if (n > 1) sortKeyedPairsDescending(table, 0, n - 1);
    return n;
}

// The generation commands' selection surface: SECONDARY8 cleared, then shown
// over the primary target under alpha test.
void selectionSurfaceStep(RenderDevice* d, bool flushBetween)
{
    constexpr int kSelectionSurface = kSecondary1 + 7;  // SECONDARY8
    setRenderState(d, kTargetPassState, kSelectionSurface);
    setRenderState(d, kSecondarySurfaceState, 36);
    clearColorDepthRGBA(d, 0.0f, 0.0f, 0.0f, 0.0f);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTargetPassState, kRenderPrimary);
    setTextureStage0(d, -8);
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kDepthState, kDepthOff);
    // The viewport and the projection are set from screenSize here because the target has just
    // been switched from the selection surface back to the primary one.
    setDeviceViewport(d, 0, 0, screenSize.width, screenSize.height);
    applyProjectionWithSize(d, screenSize.width, screenSize.height);
    setViewMatrix(d, &viewMatrix);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    // Sends out the batched quads while alpha test, blending and depth off are still in force;
    // after the lines below they would be drawn with other states.
    if (flushBetween) flushQuads(d);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kDepthState, kDepthOn);
}

// Draws the world objects and then the added objects, each group from the farthest to the nearest.
// The reset for a changed count comes first because the passes below rely on the attachment tables
// and partners it fills.
void drawSimplePath(RenderDevice* d, SceneContext& s)
{
    const int worlds = clampedCount(s.worldCount), addeds = clampedCount(s.addedCount);
    if (s.addedCount != lastAddedCount) resetAddedObjects(s);
    // The insiders are looked up only while the scene plays; when stopped, the entries keep their
    // last values. An empty slot gets -1.
    if (animationPlaying)
        for (int i = 0; i < addeds; ++i)
            addedInsiders[i] = s.addedObjects[i] ? findWOInsider(&s, s.addedObjects[i]->position) : -1;
    resetObjectDrawFlags(s);
    const int worldEntries = fillDistanceTable(worldDistanceTable, s.worldObjects, worlds);
    const int addedEntries = fillDistanceTable(addedDistanceTable, s.addedObjects, addeds);
    const SceneEditing& e = s.editing;
    const bool worldSelection = selectionMode == 1 && focusIsAdded == 0;
    // Runs before the world loop, so the world objects are drawn over the selection surface. The
    // matching step for added objects waits until the world objects are done.
    if (worldSelection) selectionSurfaceStep(d, false);
    for (int k = 0; k < worldEntries; ++k) {
        const int i = worldDistanceTable[k].value;
        MeshObject* o = s.worldObjects[i];
        if (!o || !worldDrawFlags[i]) continue;
        const Matrix4 m = placementFromPose(o->position, o->rotation);
        setDeviceWorldMatrix(d, &m);
        // Objects of kind 3 are not drawn on this path, although their placement has already been
        // set as the world matrix.
        if (o->kind == 3) continue;
        // Kind 0 is drawn with clockwise front faces, every other kind with the opposite winding,
        // so the state has to be set again for each object.
        setRenderState(d, kCullState, o->kind == 0 ? kFrontClockwise : kFrontCounterClockwise);
        // An object with a bone tree gets its skinned draw here and still goes on to the ordinary
        // pass below.
        if (s.worldBoneTrees[i]) {
            drawSkinnedWorldObject(i);
            if (!worldSelection) drawSelectedFacesFlat(o);
        }
        drawWorldObjectPass(i);
        if (focusIsAdded == 0 && plantFocus == 0 && i == e.focusIndex) drawSelectedFaces(o);
    }
    // Quads still waiting from the world loop go out before the cull state changes for the added
    // objects.
    flushQuads(d);
    setRenderState(d, kCullState, kFrontClockwise);
    if (selectionMode == 1 && focusIsAdded == 1) selectionSurfaceStep(d, true);
    for (int k = 0; k < addedEntries; ++k) {
        const int i = addedDistanceTable[k].value;
        MeshObject* o = s.addedObjects[i];
        // Added objects must also be visible in the scene's own table; the world loop above tests
        // only its draw flag.
        if (!o || !addedDrawFlags[i] || !s.addedVisible[i]) continue;
        drawAddedObjectPass(i);
        if (focusIsAdded == 1 && plantFocus == 0 && i == e.focusIndex) drawSelectedFaces(o);
    }
    // The loops leave the last object's placement on the device, and the link markers must not
    // inherit it.
    setWorldIdentity(d);
    drawPhysicsLinkMarkers();
}

// The simple path's clones with key animation, while the scene plays, with
// the shadows switch off for their draws.
void drawSimplePathClones(RenderDevice* d, SceneContext& s)
{
    const int32_t shadows = shadowsSwitch;
    shadowsSwitch = 0;
    const int worlds = clampedCount(s.worldCount), addeds = clampedCount(s.addedCount);
    // animationPlaying is part of the loop condition, so a stopped scene draws no clone but still
    // reaches the line that puts the shadows switch back.
    for (int n = 0; n < kSceneClones && animationPlaying; ++n) {
        // A slot not made yet holds the defaults (no object): reaching it
        // would make its block, and every frame would make the whole table.
        if (!s.clones.slotMade(n)) continue;
        const CloneSlot& c = s.clones[n];
        if (c.object < 0) continue;
        // A clone with a physics body takes its placement from the body; its stored position and
        // rotation count only without one.
        Matrix4 m = c.body ? buildPropMatrix(c.body) : placementFromPose(c.position, c.rotation);
        setDeviceWorldMatrix(d, &m);
        setRenderState(d, kDepthState, kDepthOn);
        // sourceKind selects the table that c.object indexes: 0 and 1 mean world objects (bones or
        // keys), 2 and 3 added objects (a ready key buffer or interpolated keys). Negative indices
        // were refused above, so each case checks only the upper bound.
        switch (c.sourceKind) {
        case 0:
            if (c.object < worlds && s.worldBoneTrees[c.object]) {
                // The bone tree belongs to the source object, so clones of one object share it.
                // The pose must be set right before each draw, or a clone would appear in the pose
                // of the one before it.
                interpolateTreeKeys(s.worldBoneTrees[c.object], c.key1, c.key2, c.t);
                drawSkinnedClone(n, c.position);
            }
            break;
        case 1:
            if (c.object < worlds) drawKeyAnimatedWorldObject(c.object, c.position, c.key1, c.key2, c.t);
            break;
        case 3:
            if (c.object < addeds) drawKeyAnimatedAddedObject(c.object, c.position, c.key1, c.key2, c.t);
            break;
        case 2:
            if (c.object < addeds && s.addedKeyBuffers[c.object]) {
                setRenderState(d, kAlphaTestState, kSwitchEnable);
                setRenderState(d, kAlphaTestState, 16);
                setCurrentVertexBuffer(d, s.addedKeyBuffers[c.object]);
                drawCurrentVertexBuffer(d);
                setRenderState(d, kAlphaTestState, kSwitchDisable);
            }
            break;
        default: break;
        }
    }
    shadowsSwitch = shadows;
}

// While a stopped scene's mirrored image is drawn, the objects that stand in
// the reflector are hidden (unless the water effect is on), so that they are
// not mirrored under it; their flags come back right after.
uint8_t savedWorldVisible[kSceneRenderTable], savedAddedVisible[kSceneRenderTable];

void hideReflectorStanders(SceneContext& s)
{
    const int worlds = clampedCount(s.worldCount), addeds = clampedCount(s.addedCount);
    // The flags are saved before any early return, so restoreVisibleFlags always has a current
    // copy to put back, even when nothing was hidden.
    std::memcpy(savedWorldVisible, s.worldVisible, size_t(worlds));
    std::memcpy(savedAddedVisible, s.addedVisible, size_t(addeds));
    if (s.waterEffectOn) return;
    const int r = s.reflectorObject;
    // An index outside the world objects, such as -1, means no reflector, and then nothing is
    // hidden.
    const MeshObject* reflector = r >= 0 && r < worlds ? s.worldObjects[r] : nullptr;
    if (!reflector) return;
    for (int i = 0; i < worlds; ++i)
        if (standsOnReflector(s.worldObjects[i], reflector, s.reflectorPlane, s.reflectorMode)) s.worldVisible[i] = 0;
    for (int i = 0; i < addeds; ++i)
        if (standsOnReflector(s.addedObjects[i], reflector, s.reflectorPlane, s.reflectorMode)) s.addedVisible[i] = 0;
}

void restoreVisibleFlags(SceneContext& s)
{
    // Uses the counts as they are now, so the scene's object counts must not change between hiding
    // and restoring.
    std::memcpy(s.worldVisible, savedWorldVisible, size_t(clampedCount(s.worldCount)));
    std::memcpy(s.addedVisible, savedAddedVisible, size_t(clampedCount(s.addedCount)));
}

}  // namespace

// The petals sets switched on for drawing: first the alpha-blended ones
// (static flag 0), then (unless alphaOnly) the others additively.
void drawScenePetals(RenderDevice* d, SceneContext& s, float width, float height, bool alphaOnly)
{
    Matrix4 identity;
    mat4Identity(&identity);
    for (int pass = 0; pass < (alphaOnly ? 1 : 2); ++pass) {
        if (pass == 1) {
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kBlendState, kBlendHigh);
        }
        for (int k = 0; k < kPetalsSetCount; ++k) {
            PetalsSet* set = petalsSetAt(k);
            if (!set || !set->active || petalsDrawSwitches[k] == 0) continue;
            // Lets a set through in just one pass: a zero static flag in pass 0, a nonzero one in
            // pass 1.
            if ((petalsSetStaticFlag(set) != 0) != (pass == 1)) continue;
            drawPetalsSet(set, width, height, s.cameraEye, s.zfar, &identity);
        }
        // The batch goes out at the end of each pass, before the next one changes the blend state
        // it was meant for.
        flushQuads(d);
    }
}

namespace {

void drawPetals(RenderDevice* d, SceneContext& s, float width, float height)
{
    drawScenePetals(d, s, width, height, false);
}

// With fullPass 1 it draws the mirrored image first when there is a reflection, then the lit frame
// that can use it. With another value it draws one dimmer frame with its own range. Both end by
// working out the draw flags for the next stage.
void drawFullPath(RenderDevice* d, SceneContext& s, uint8_t fullPass, float width, float height)
{
    bool mirrored = false;
    if (animationPlaying) s.clonePassActive = 1;
    resetObjectDrawFlags(s);
    setCameraAndTarget(&s, frameEye(), frameTarget());
    const float tw = float(getRenderTargetWidth(d)), th = float(getRenderTargetHeight(d));
    if (fullPass == 1) {
        if (prepareWaterReflection(&s)) {
            mirrored = true;
            setSceneReflectionCull(&s, 1);
            // Kept so that the main frame gets the same detail setting back after the mirrored
            // draws.
            const bool lod = d->lodOn;
            // Mirroring reverses the winding of the triangles, so the hook's draws need the
            // opposite front face. Clockwise is set again after each hook, because the code that
            // follows expects it.
            setRenderState(d, kCullState, kFrontCounterClockwise);
            runHook(preRenderFunction);
            setRenderState(d, kCullState, kFrontClockwise);
            setRenderState(d, kPolygonOffsetState, 0);
            // A playing scene skips both the hiding and the restoring; the two tests must agree,
            // or hidden objects would stay hidden.
            if (animationPlaying == 0) hideReflectorStanders(s);
            renderSceneFrame(&s, frameEye(), frameTarget(), tw, th, 0, 0, 0, 0, 0, 0, shadowMappingDegrade);
            if (animationPlaying == 0) restoreVisibleFlags(s);
            if (volumetricFogOn != 0 && animationPlaying == 1)
                drawBackFog(d, s.waterEffectOn ? tw : width, s.waterEffectOn ? th : height, 0);
            setRenderState(d, kCullState, kFrontCounterClockwise);
            runHook(postRenderFunction);
            setRenderState(d, kCullState, kFrontClockwise);
            if (s.dayLightSpotOn) drawDayLightScreenOverlay(&s);
            setSceneReflectionCull(&s, 0);
            Matrix4 identity;
            mat4Identity(&identity);
            // The mirror matrix has to be gone before the blur pass and the main frame, which are
            // drawn from the real view.
            setReflectionMatrix(d, &identity);
            drawReflectionBlurPass(&s);
            setLodEnabled(d, lod);
            setRenderState(d, kCullState, kFrontClockwise);
            // With a reflection the script's hook runs twice in a frame, once for the mirrored
            // image and once more here for the main one.
            runHook(preRenderFunction);
            setRenderState(d, kPolygonOffsetState, 0);
        } else {
            setSceneReflectionCull(&s, 0);
            setRenderState(d, kCullState, kFrontClockwise);
            runHook(preRenderFunction);
        }
        renderSceneFrame(&s, frameEye(), frameTarget(), tw, th, 0, 0, 1, shadowsSwitch != 0, 1, shadowsSwitch,
                         shadowMappingDegrade);
        if (animationPlaying == 0) drawStoppedSceneWorldObjects();
        drawPlants(&s, frameEye(), shadowsSwitch, s.superRendu);
        drawDynamicLights(&s, shadowsSwitch != 0);
        drawFlatAfterObjects(&s);
        if (mirrored) setRenderState(d, kTargetPassState, kPassRender);
        setDeviceViewport(d, 0, 0, d->deviceWidth, d->deviceHeight);
    } else {
        // The range and the ambient colour are changed in the scene itself, so they are kept here
        // and put back below. An early return added in between would leave the scene altered.
        const float zfar = s.occlusionRange;
        const Vector4 ambient = s.ambient;
        s.occlusionRange = glowZFar;
        setSceneReflectionCull(&s, 0);
        // Halves the three colour parts and leaves w as it is: an ambient of (0.4, 0.4, 0.6)
        // becomes (0.2, 0.2, 0.3).
        s.ambient.x /= 2.0f;
        s.ambient.y /= 2.0f;
        s.ambient.z /= 2.0f;
        // softShadowsInGlow works in steps: 0 asks for no shadows, 1 for shadows in this frame
        // only, and 2 or more for the dynamic lights as well.
        renderSceneFrame(&s, frameEye(), frameTarget(), tw, th, 0, 0, 1, softShadowsInGlow >= 1, 1, -1, 1);
        drawPlants(&s, frameEye(), shadowsSwitch, s.superRendu);
        drawDynamicLights(&s, softShadowsInGlow > 1);
        drawFlatAfterObjects(&s);
        s.occlusionRange = zfar;
        s.ambient = ambient;
    }
    setTextureStage0(d, kWhiteTexture);
    fullRenderPathSeen = s.superRendu;
    updateDrawFlagsAfterRender(s);
}

}  // namespace

// After a full-path draw: while the scene plays, the world objects without
// a node graph, bones or keys stay drawn when visible and each added object
// follows the world object it stands in; while stopped every flag is 1.
void updateDrawFlagsAfterRender(SceneContext& s)
{
    const int worlds = clampedCount(s.worldCount), addeds = clampedCount(s.addedCount);
    if (animationPlaying) {
        // This loop must come before the added objects' loop, which copies the flags computed
        // here. An empty slot keeps its previous flag.
        for (int i = 0; i < worlds; ++i) {
            const MeshObject* o = s.worldObjects[i];
            if (!o) continue;
            // One node, a bone tree or a single key is enough to clear the flag.
            worldDrawFlags[i] = s.worldNodeCounts[i] == 0 && !s.worldBoneTrees[i] && o->keyCount == 0;
            if (!s.worldVisible[i]) worldDrawFlags[i] = 0;
        }
        for (int i = 0; i < addeds; ++i) {
            const MeshObject* o = s.addedObjects[i];
            if (!o) continue;
            const int insider = findWOInsider(&s, o->position);
            addedInsiders[i] = insider;
            addedDrawFlags[i] = 1;
            // An added object standing in no world object has insider -1 and keeps the 1 set
            // above; one standing in world object 5 takes over flag 5, so both are drawn or left
            // out together.
            if (insider >= 0 && insider < worlds) addedDrawFlags[i] = worldDrawFlags[insider];
        }
    } else {
        resetObjectDrawFlags(s);
    }
}

void resetSceneRenderState()
{
    skipSceneDraw = 0;
    shadowsSwitch = 0;
    shadowMappingDegrade = 0;
    softShadowsInGlow = 0;
    glowZFar = 10000.0f;
    // Makes the next simple-path draw set up the added objects again, even if the new scene has
    // the same count as the old one.
    lastAddedCount = -1;
}

// Draws one frame of the main scene in three stages: states and background, then the objects by
// the full or the simple path, then overlays and effects. fullPass 1 is the main picture with
// reflection, focus gizmo and closing fog; other values give the dimmer pass. Without a device it
// does nothing.
void renderScene(uint8_t fullPass)
{
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    SceneContext& s = mainScene;
    setOverlayArrow(axisArrowBuffer);
    setThunderRibbon(trailRibbonBuffer, trailRandomValues);
    const int worlds = clampedCount(s.worldCount);
    // A. Preparation.
    if (animationPlaying == 0)
        for (int i = 0; i < worlds; ++i)
            if (BoneTree* tree = s.worldBoneTrees[i]) tree->markBound = -1;
    // Without tone curve copies the glow cannot stay on, so its state and the device's texture
    // base are both returned to 0.
    if (s.glowState > 0 && s.toneCurveCopies == 0) s.glowState = d->textureBase = 0;
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    setRenderState(d, kCullState, kCullOn);
    // Cleared for every frame; drawFullPath sets it again while the scene plays.
    s.clonePassActive = 0;
    const float width = float(getRenderTargetWidth(d)), height = float(getRenderTargetHeight(d));
    // A stopped scene overwrites both ranges with 10000 on every frame, so values set elsewhere
    // last only while it plays.
    if (animationPlaying == 0) s.occlusionRange = s.occlusionRangeSecond = 10000.0f;
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kCullState, kFrontClockwise);
    const bool fog = volumetricFogOn != 0 && animationPlaying == 1 && skipSceneDraw == 0;
    if (fog) {
        setRenderState(d, kDepthState, kDepthOn);
        // Mode 2 draws this slice without writing depth; in the other modes depth writing is left
        // as it was.
        if (volumetricFogOn == 2) setRenderState(d, kDepthState, kDepthWriteOff);
        setRenderState(d, kTextureUnit0State, kTextureUnitOff);
        setRenderState(d, kTextureUnit1State, kTextureUnitOff);
        setRenderState(d, kTextureUnit0State, kTextureUnitOn);
        setRenderState(d, kBlendState, kBlendOn);
        setRenderState(d, kCullState, kFrontClockwise);
        // A backing slice well behind the others: with fogFar at 1000 it stands at 1900, while the
        // slices drawn after the objects end at 1000.
        drawFogSlice(frameEye(), frameTarget(), width, height, fogFar * 1.9f);
        setRenderState(d, kBlendState, kBlendOff);
    }
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setViewMatrix(d, &viewMatrix);
    setAmbientColor(d, 0.1f, 0.1f, 0.3f);
    if (animationPlaying != 0 && drawEnvironmentSwitch != 0 && skipSceneDraw == 0 && skyDome) drawSkyDome(d, fullPass);
    setWorldIdentity(d);
    setRenderState(d, kLightingState, 0);
    // B. Objects.
    // A scene of registered class scenes only still goes through the renderer.
    const bool anyObjects = s.worldCount > 0 || s.addedCount > 0 || s.secondarySceneList.count > 0;
    if (anyObjects && skipSceneDraw == 0) {
        // The skeletons' node matrices are computed before either path is chosen, since both draw
        // objects that have bone trees.
        for (int i = 0; i < worlds; ++i)
            if (s.worldBoneTrees[i] && s.worldBoneTrees[i]->deformable >= 0) computeSkeletonNodeMatrices(i);
        // The tests on superRendu are not the same throughout: any value but 1 takes the simple
        // path, the clones and object links need exactly 0, and the closing hook runs for any
        // nonzero value.
        if (s.superRendu == 1) drawFullPath(d, s, fullPass, width, height);
        else drawSimplePath(d, s);
        if (fullPass == 1) drawFocusGizmo(engineParameter(8));
    }
    // C. After the objects.
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kCullState, kFrontClockwise);
    if (s.superRendu == 0) drawSimplePathClones(d, s);
    if (animationPlaying == 0) drawKeyframePaths(&mainSceneAnimation);
    if (skipSceneDraw == 0) {
        drawLightHalos(engineParameter(7));
        // The full path has already drawn the plants together with its objects, so drawing them
        // here too would double them.
        if (s.superRendu != 1) drawPlants(&s, frameEye(), shadowsSwitch, s.superRendu);
        // Comes after the objects, so the slices blend over what is already in the picture.
        if (fullPass == 1 && volumetricFogOn != 0 && animationPlaying == 1) drawBackFog(d, width, height, 1);
        setWorldIdentity(d);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kPolygonOffsetState, 0);
        setRenderState(d, kBlendState, kBlendOff);
        if (s.superRendu != 0) runHook(postRenderFunction);
        // The hook and the fog may leave another view or other states behind, so the petals and
        // bolts get the camera, blending and depth test set anew.
        restoreSceneViewAfterObjects(d, width, height);
        if (animationPlaying == 1) drawPetals(d, s, width, height);
        // The bank number is checked before it indexes the table; an invalid one passes null
        // instead of an address outside the banks.
        drawThunderBolts(isThunderBankNumber(thunderBank) ? &thunderBanks[thunderBank] : nullptr, frameEye(),
                         frameTarget());
    }
    // Brings back opaque drawing with depth for the markers and links below, and for whatever uses
    // the device after this frame.
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    drawMetaballMarkers();
    if (s.superRendu == 0) drawObjectLinks();
}
