// The registered secondary scenes in the frame renderers: placement, the
// base-image draw and the entered walk of the shadow passes.
#include "renderers/secondary_scene_drawing.h"

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/visibility_tests.h"

namespace {

int countOf(int32_t n) { return n < 0 ? 0 : n < kPlacedSceneObjects ? n : kPlacedSceneObjects; }

// An object's own world matrix, rebuilt from its rotation and position
// unless it is placed by its matrix (mode 512).
void rebuildOwnMatrix(MeshObject* o)
{
    if (o->options == 512) return;
    Matrix4& m = o->worldMatrix;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, o->rotation.x, o->rotation.y, o->rotation.z);
    mat4AddTranslation(&m, o->position.x, o->position.y, o->position.z);
}

// Where one object of a registered scene stands this frame: its placed
// matrix (own x placement x placement matrix), whether it is in view and
// the main-scene world object that holds it. The view test and the holder
// search use the placed matrix, where the object is drawn.
struct Placed {
    bool inView;
    int16_t container;
};

Placed placeObject(SceneContext* main, SceneContext* c, MeshObject* o, const Matrix4& P, const Matrix4& M,
                   Matrix4* placed)
{
    rebuildOwnMatrix(o);
    Matrix4 ownP;
    mat4Multiply(&ownP, &o->worldMatrix, &P);
    mat4Multiply(placed, &ownP, &M);
    const Matrix4 own = o->worldMatrix;
    o->worldMatrix = *placed;
    const bool inView = testOcclusionAddedMatrix(c, o);
    o->worldMatrix = own;
    int32_t holder = -1;
    if (!c->virtualScene) holder = findWOInsider(main, objectdraw::translationOf(*placed));
    if (holder < -1 || holder >= kSceneWorldObjects) holder = -1;
    return {inView, static_cast<int16_t>(holder)};
}

// The daylight flag of an added object of a registered scene: none while
// main draws the daylight apart; outside every main-scene world object
// always; inside one only when it is EXTERIOR. An environment-mapped object
// takes it instead when its lighting class is below 2 and its first light
// (its holder's, else its own) is the daylight or none.
uint8_t daylightFlag(const SceneContext* main, const MeshObject* o, int32_t c)
{
    const MeshObject* W = c >= 0 ? sceneWorldObject(main, c) : nullptr;
    uint8_t flag;
    if (main->drawSwitches.daylightSeparate) flag = 0;
    else if (c < 0) flag = 1;
    else flag = W && W->kind == kMeshKindExterior ? 1 : 0;
    if (o->bump) {
        const int32_t L = c >= 0 ? (W ? W->lightLinks[0] : -1) : o->lightLinks[0];
        flag = (o->drawFlags & 3) < 2 && L < 0 ? 1 : 0;
    }
    return flag;
}

// Whether a container index of a copy names no world object, or one of
// main's that qualifies (visible, or, outside a reflection, of kind below 2).
// An index outside main's table does not qualify.
bool holderQualifies(const SceneContext* main, int32_t c, bool kindBelowTwoCounts)
{
    if (c < 0) return true;
    const MeshObject* w = sceneWorldObject(main, c);
    if (!w) return false;
    return objectFrameVisible(w) || (kindBelowTwoCounts && w->kind < 2);
}

// Where the drawing goes on: inside the reflection plane's stencil area
// unless the water effect is on, else the plain pass.
void setTargetPass(SceneContext* main)
{
    RenderDevice* d = main->device;
    setRenderState(d, kTargetPassState, kPassRender);
    if (main->reflectionDrawing && !main->waterEffectOn) {
        setRenderState(d, kTargetPassState, kPassBoth);
        setRenderState(d, kStencilState, 26);
    }
}

}  // namespace

void enterRegisteredSceneTextures(RenderDevice* device, const RegisteredScene& s)
{
    if (!device) return;
    if (s.sceneTextures) setTextureManager(device, s.sceneTextures);
    if (s.lightmapTextures) setLightmapTextureManager(device, s.lightmapTextures);
    device->lightmapAtlas.tiles = s.lightmapAtlas;
}

void leaveRegisteredSceneTextures(SceneContext* main)
{
    RenderDevice* device = main ? main->device : nullptr;
    if (!device) return;
    const SavedDeviceTextures& saved = main->savedDeviceTextures;
    if (saved.sceneManager) setTextureManager(device, saved.sceneManager);
    if (saved.lightmapManager) setLightmapTextureManager(device, saved.lightmapManager);
    if (saved.lightmapAtlas) device->lightmapAtlas.tiles = saved.lightmapTiles;
}

void placeRegisteredScenes(SceneContext* main, Vector3 eye, Vector3 target)
{
    if (!main || main->secondaryContext) return;
    // The main camera for every scene; last frame's placed matrices dropped.
    const Matrix4 view = main->device ? main->device->matrices[kViewMatrix] : main->sceneView;
    forEachRegisteredScene(main, [&](const RegisteredScene& s) {
        SceneContext* c = s.scene;
        c->cameraEye = eye;
        c->cameraTarget = target;
        c->sceneView = view;
        c->shadowVolumeExtra = main->shadowVolumeExtra;
        for (int k = 0; k < kPlacedSceneObjects; k++) s.placement->worldPlaced[k] = s.placement->addedPlaced[k] = 0;
    });
    forEachRegisteredScene(main, [&](const RegisteredScene& s) { placeRegisteredScene(main, s); });
}

void placeRegisteredScene(SceneContext* main, const RegisteredScene& s)
{
    SceneContext* c = s.scene;
    SecondaryPlacement& p = *s.placement;
    c->secondaryBaseRotation = s.rotation;
    c->secondaryBaseTranslation = s.translation;
    c->secondaryBaseMatrix = s.matrix;
    Matrix4 P;
    mat4Identity(&P);
    mat4MulEulersDegrees(&P, s.rotation.x, s.rotation.y, s.rotation.z);
    mat4AddTranslation(&P, s.translation.x, s.translation.y, s.translation.z);
    const Matrix4& M = s.matrix;
    for (int j = 0; j < countOf(c->worldCount); j++) {
        MeshObject* o = c->worldObjects[j];
        if (!o || !c->worldBoneTrees[j] || !c->worldVisible[j]) continue;
        const Placed r = placeObject(main, c, o, P, M, &p.worldMatrices[j]);
        p.worldPlaced[j] = 1;
        p.worldInView[j] = r.inView ? 1 : 0;
        p.worldContainer[j] = r.container;
    }
    for (int j = 0; j < countOf(c->addedCount); j++) {
        MeshObject* o = c->addedObjects[j];
        if (!o) continue;
        const Placed r = placeObject(main, c, o, P, M, &p.addedMatrices[j]);
        p.addedPlaced[j] = 1;
        p.addedInView[j] = r.inView ? 1 : 0;
        p.addedContainer[j] = r.container;
        p.addedDaylight[j][0] = daylightFlag(main, o, r.container);
        p.addedDaylight[j][1] = p.addedDaylight[j][2] = 0;
    }
}

void applyRegisteredPlacement(const RegisteredScene& s)
{
    SceneContext* c = s.scene;
    const SecondaryPlacement& p = *s.placement;
    for (int j = 0; j < countOf(c->worldCount); j++) {
        MeshObject* o = c->worldObjects[j];
        if (!o || !p.worldPlaced[j]) continue;
        o->containerIndex = p.worldContainer[j];
        o->worldMatrix = p.worldMatrices[j];
    }
    for (int j = 0; j < countOf(c->addedCount); j++) {
        MeshObject* o = c->addedObjects[j];
        if (!o || !p.addedPlaced[j]) continue;
        o->containerIndex = p.addedContainer[j];
        setObjectFrameVisible(o, p.addedInView[j]);
        o->worldMatrix = p.addedMatrices[j];
    }
}

void drawRegisteredScenes(SceneContext* main, Vector3 eye, bool reflecting)
{
    forEachRegisteredScene(main, [&](const RegisteredScene& s) { drawRegisteredScene(main, s, eye, reflecting); });
}

void drawRegisteredScene(SceneContext* main, const RegisteredScene& s, Vector3 eye, bool reflecting)
{
    SceneContext* c = s.scene;
    SecondaryPlacement& p = *s.placement;
    RenderDevice* d = main->device;
    if (!d) return;
    // The placement values; the added objects into place, farthest first.
    c->secondaryBaseRotation = s.rotation;
    c->secondaryBaseTranslation = s.translation;
    c->secondaryBaseMatrix = s.matrix;
    int pairs = 0;
    for (int j = 0; j < countOf(c->addedCount); j++) {
        MeshObject* o = c->addedObjects[j];
        if (!o || !p.addedPlaced[j]) continue;
        const int32_t holder = p.addedContainer[j];
        o->containerIndex = holder;
        setObjectFrameVisible(o, p.addedInView[j]);
        o->worldMatrix = p.addedMatrices[j];
        const Vector3 t = objectdraw::translationOf(o->worldMatrix);
        const Vector3 v = {t.x - eye.x, t.y - eye.y, t.z - eye.z};
        main->secondaryAddedOrder[pairs++] = {vec3Length(&v), j};
        const MeshObject* W = holder >= 0 ? sceneWorldObject(main, holder) : nullptr;
        if (W) {
            o->lightLinks[0] = W->lightLinks[0];
            o->lightLinks[1] = W->lightLinks[1];
            o->lightLinks[2] = W->lightLinks[2];
        } else {
            o->lightLinks[0] = kDayLight;
            o->lightLinks[1] = o->lightLinks[2] = kNoLight;
        }
        o->daylightDrawn = 0;
    }
    main->secondaryAddedOrderCount = pairs;
    if (pairs > 1) sortKeyedPairsDescending(main->secondaryAddedOrder, 0, pairs - 1);
    enterRegisteredSceneTextures(d, s);
    setRenderState(d, kCullState, reflecting ? kFrontCounterClockwise : kFrontClockwise);
    // The added objects in daylight: opaque then blended layers, or, while
    // reflecting, all layers once above the water line. The objects are
    // looked up again for every pair: a draw may run a script hook.
    auto walk = [&](bool reflected) {
        for (int i = 0; i < main->secondaryAddedOrderCount && i < kSceneAddedObjects; i++) {
            const int j = main->secondaryAddedOrder[i].value;
            if (!sceneAddedObject(c, j)) continue;
            if (reflected) {
                if (!addedReflectedSelection(c, main, j)) continue;
                main->drawSwitches.passLight = -1;
            } else {
                if (!addedInDaylightSelection(c, main, j)) continue;
                main->drawSwitches.passLight = c->addedDrawModes[j] < 0 ? -1 : 0;
            }
            drawAddedInDaylight(c, j, main);
        }
    };
    if (!reflecting) {
        setRenderState(d, kTransparencyClassState, 66);
        walk(false);
        setRenderState(d, kTransparencyClassState, 67);
        walk(false);
        setRenderState(d, kTransparencyClassState, 65);
    }
    setTargetPass(main);
    if (reflecting) {
        setRenderState(d, kTransparencyClassState, 65);
        walk(true);
    }
    // The clones, with the scene's clone records.
    main->drawSwitches.passLight = reflecting ? -1 : 0;
    restoreRegisteredState(s);
    drawClonesPass(c, main);
    saveRegisteredState(s);
    setRenderState(d, kPolygonOffsetState, 0);
    // The skinned world objects in view; their entries stay 1 only for the
    // ones drawn.
    for (int j = 0; j < countOf(c->worldCount); j++) {
        if (p.worldInView[j] != 1) continue;
        p.worldInView[j] = 0;
        MeshObject* o = sceneWorldObject(c, j);
        if (!o || !p.worldPlaced[j] || !c->worldBoneTrees[j] || !c->worldVisible[j]) continue;
        const int32_t holder = p.worldContainer[j];
        o->containerIndex = holder;
        o->worldMatrix = p.worldMatrices[j];
        if (!holderQualifies(main, holder, !reflecting)) continue;
        p.worldInView[j] = 1;
        setDeviceWorldMatrix(d, &o->worldMatrix);
        main->drawSwitches.passLight = reflecting ? -1 : 0;
        drawWorldObject(c, -1, j, holder, objectdraw::translationOf(o->worldMatrix), 0, 0, main);
    }
    leaveRegisteredSceneTextures(main);
}
