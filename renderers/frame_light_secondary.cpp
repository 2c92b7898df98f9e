// The registered secondary scenes in the light stages: their stencil
// volumes in mode 0, their clones, skinned world objects and added objects
// in every shadowed and unshadowed light pass, and their late glass
// objects. Each scene is entered through the secondary-scene services (its
// textures on the device, its saved state, its placed matrices, holders and
// visibilities in its objects); its objects are lit by the drawing scene's
// lights and switches. Hooks run inside the passes may change the scenes:
// objects are looked up again before each draw.
#include <cmath>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/draw_prefetch.h"
#include "renderers/frame_light_passes.h"
#include "renderers/frame_lights.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_volumes.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

namespace {

void stencilOn(RenderDevice* d, int32_t mode)
{
    if (mode < 2) setRenderState(d, kStencilState, 25);
}
void stencilKeep(RenderDevice* d, int32_t mode)
{
    if (mode < 2) setRenderState(d, kStencilState, 29);
}

// The three lights of a registered scene's object at P inside main-scene
// world object `container` (-1 none), from the drawing scene.
void lightsOf(SceneContext* main, const MeshObject* o, Vector3 P, int32_t container, int32_t out[3])
{
    selectNearestLights(main, o, P, container, &out[0], &out[1], &out[2], main);
}

// The lights of an added object of a registered scene: its holder's slots
// (or its own) when the frame uses the object slots, else the nearest.
void addedLightsOf(SceneContext* main, const MeshObject* A, int32_t out[3], bool outdoorDaylight)
{
    if (main->drawSwitches.usePrecomputedLights) {
        const MeshObject* W = A->containerIndex >= 0 ? sceneWorldObject(main, A->containerIndex) : nullptr;
        const int32_t* slots = A->containerIndex >= 0 ? (W ? W->lightLinks : nullptr) : A->lightLinks;
        for (int s = 0; s < 3; s++) out[s] = slots ? slots[s] : -1;
        if (outdoorDaylight && (A->drawFlags & 3) == 2 && A->daylightDrawn) out[0] = kFrameDaylight;
        return;
    }
    lightsOf(main, A, objectdraw::translationOf(A->worldMatrix), A->containerIndex, out);
}

// The scene's skinned world objects drawn in the base image (their in-view
// entries), each lit by L: every slot that names L (shadowed), or the last
// one only (unshadowed, the daylight only on EXTERIOR objects or while the
// frame needs it).
void drawSkinnedLit(SceneContext* main, const RegisteredScene& s, int32_t L, bool shadowed)
{
    RenderDevice* d = main->device;
    SceneContext* c = s.scene;
    for (int k = 0; k < countOf(c->worldCount, kPlacedSceneObjects); k++) {
        if (s.placement->worldInView[k] != 1 || !s.placement->worldPlaced[k]) continue;
        MeshObject* o = sceneWorldObject(c, k);
        if (!o) continue;
        const int32_t container = s.placement->worldContainer[k];
        const Vector3 P = objectdraw::translationOf(s.placement->worldMatrices[k]);
        int32_t lights[3];
        lightsOf(main, nullptr, P, container, lights);
        if (shadowed) {
            for (int slot = 0; slot < 3; slot++) {
                o = sceneWorldObject(c, k);
                if (!o || lights[slot] != L) continue;
                main->drawSwitches.passLight = slot + 1;
                setDeviceWorldMatrix(d, &s.placement->worldMatrices[k]);
                drawWorldObject(c, L, k, container, P, 0, 0, main);
            }
            continue;
        }
        int32_t slot = -1;
        for (int i = 0; i < 3; i++)
            if (lights[i] == L) slot = i + 1;
        main->drawSwitches.passLight = slot;
        if (slot < 0) continue;
        if (L == kFrameDaylight && o->kind != kMeshKindExterior && !main->daylightLightingNeeded) continue;
        setDeviceWorldMatrix(d, &s.placement->worldMatrices[k]);
        drawWorldObject(c, L, k, container, P, 0, 0, main);
    }
}

// The walk of the added-object passes: each registered scene with its
// textures on the device (its saved state is not brought in), main's back
// after the last one.
template <typename F>
void forEachRegisteredSceneTextured(SceneContext* main, F f)
{
    bool entered = false;
    forEachRegisteredScene(main, [&](const RegisteredScene& s) {
        entered = true;
        enterRegisteredSceneTextures(main->device, s);
        f(s);
    });
    if (entered) leaveRegisteredSceneTextures(main);
}

// An added object of a registered scene with its placed values of this
// frame: holder and visibility from the scene's tables.
MeshObject* placedAdded(const RegisteredScene& s, int a)
{
    MeshObject* A = sceneAddedObject(s.scene, a);
    if (!A || !s.placement->addedPlaced[a]) return nullptr;
    A->containerIndex = s.placement->addedContainer[a];
    setObjectFrameVisible(A, s.placement->addedInView[a]);
    return A;
}

}  // namespace

namespace {

// Added object o of `objects` (number j) casts volumes in mode 0: shown,
// visible, a shadow caster, in a container in the frame (or none).
bool castsVolume(const SceneContext* objects, const SceneContext* main, int j, const MeshObject* o)
{
    if (!o || objects->addedVisible[j] != 1 || !objectShadowVisible(o) || (o->drawFlags & kShadowTagBit) ||
        !objectFrameVisible(o))
        return false;
    if (o->containerIndex >= 0) {
        const MeshObject* W = sceneWorldObject(main, o->containerIndex);
        if (!W || !objectFrameVisible(W)) return false;
    }
    return true;
}

// The light o casts for in list g, as the walk chooses it.
int32_t volumeLightOf(const SceneContext* main, const MeshObject* o, int32_t g)
{
    if (main->drawSwitches.usePrecomputedLights) {
        const MeshObject* W = o->containerIndex >= 0 ? sceneWorldObject(main, o->containerIndex) : nullptr;
        const int32_t* slots = W ? W->lightLinks : o->lightLinks;
        if (g == 0 && (o->drawFlags & 3) == 2 && o->daylightDrawn) return kFrameDaylight;
        return slots[g];
    }
    return selectNearestFirstLight(main, o, objectdraw::translationOf(o->worldMatrix), o->containerIndex, main);
}

// Whether every walk visits o: its visit puts morph keys back into its
// buffers, or its light choice reads the position of a record past the
// defined lights (a slot of its container naming one), which the daylight
// volumes move.
bool visitedByEveryWalk(const SceneContext* objects, const SceneContext* main, int j, const MeshObject* o)
{
    if (objects->addedVertexBuffers[j] && (o->sourceIndex >= 0 || getAddedMorphKeyCount(objects, j) > 0)) return true;
    if (main->drawSwitches.usePrecomputedLights || o->containerIndex < 0) return false;
    const MeshObject* W = sceneWorldObject(main, o->containerIndex);
    if (!W) return false;
    for (int s = 0; s < 3; s++)
        if (W->lightLinks[s] >= 0 && W->lightLinks[s] >= main->device->lightCount) return true;
    return false;
}

void listVolumeCasters(AddedVolumeEntries& kept, const SceneContext* objects, const SceneContext* main)
{
    kept.entries.clear();
    for (int j = 0; j < countOf(objects->addedCount, kSceneAddedObjects); j++) {
        drawprefetch::addedWalkAhead(objects, j, &MeshObject::renderMarks, &MeshObject::drawFlags,
                                     &MeshObject::lightLinks);
        const MeshObject* o = objects->addedObjects[j];
        if (!castsVolume(objects, main, j, o)) continue;
        AddedVolumeEntry e{j, {}, visitedByEveryWalk(objects, main, j, o)};
        // The nearest-light choice does not depend on the list: made once.
        if (main->drawSwitches.usePrecomputedLights)
            for (int32_t g = 0; g < 3; g++) e.lights[g] = volumeLightOf(main, o, g);
        else e.lights[0] = e.lights[1] = e.lights[2] = volumeLightOf(main, o, 0);
        kept.entries.push_back(e);
    }
    kept.always.clear();
    for (std::vector<std::vector<uint32_t>>& lists : kept.byLight)
        for (std::vector<uint32_t>& places : lists) places.clear();
    for (uint32_t i = 0; i < kept.entries.size(); i++) {
        const AddedVolumeEntry& e = kept.entries[i];
        if (e.always) {
            kept.always.push_back(i);
            continue;
        }
        for (int32_t g = 0; g < 3; g++) {
            const int32_t L = e.lights[g];
            if (L != kFrameDaylight && (L < 0 || L >= kDeviceLightCount)) continue;
            std::vector<std::vector<uint32_t>>& lists = kept.byLight[g];
            const size_t place = L == kFrameDaylight ? 0 : size_t(L) + 1;
            if (lists.size() <= place) lists.resize(place + 1);
            lists[place].push_back(i);
        }
    }
    kept.skinned.clear();
    for (int j = 0; j < countOf(objects->worldCount, kSceneWorldObjects); j++) {
        drawprefetch::worldWalkAhead(objects, j, &MeshObject::daylightDrawn);
        const MeshObject* w = objects->worldObjects[j];
        if (w && w->daylightDrawn) kept.skinned.push_back(j);
    }
    kept.taken = lightWalkChangeCount();
    kept.valid = true;
}

}  // namespace

bool drawAddedVolumesOf(SceneContext* objects, SceneContext* main, int32_t g, int32_t L, AddedVolumeEntries* kept)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d || !objects) return false;
    bool drawn = false;
    // The kept list holds a scene's own objects: the ones a walk would get
    // past its first tests, in table order.
    const bool listed = kept && objects == main && g >= 0 && g < 3;
    if (listed && (!kept->valid || kept->taken != lightWalkChangeCount())) listVolumeCasters(*kept, objects, main);
    // A listed walk visits the light's places merged in order with those
    // every walk visits; for a light no place is made for (neither the
    // daylight nor a device light) it tests every entry.
    const bool byPlaces = listed && (L == kFrameDaylight || (L >= 0 && L < kDeviceLightCount));
    static const std::vector<uint32_t> none;
    const std::vector<uint32_t>* own = &none;
    if (byPlaces) {
        const size_t place = L == kFrameDaylight ? 0 : size_t(L) + 1;
        if (place < kept->byLight[g].size()) own = &kept->byLight[g][place];
    }
    size_t nextOwn = 0, nextAlways = 0;
    const size_t places = byPlaces ? own->size() + kept->always.size()
                          : listed ? kept->entries.size()
                                   : size_t(countOf(objects->addedCount, kSceneAddedObjects));
    for (size_t i = 0; i < places; i++) {
        int j;
        // A listed entry that not every walk visits holds the light the
        // walk would choose for it again (nothing it reads has changed).
        bool lightKnown = false;
        if (byPlaces) {
            const bool fromOwn = nextAlways == kept->always.size() ||
                                 (nextOwn < own->size() && (*own)[nextOwn] < kept->always[nextAlways]);
            const AddedVolumeEntry& e = kept->entries[fromOwn ? (*own)[nextOwn++] : kept->always[nextAlways++]];
            j = e.j;
            lightKnown = !e.always;
        } else if (listed) {
            const AddedVolumeEntry& e = kept->entries[i];
            if (!e.always && e.lights[g] != L) continue;
            j = e.j;
            lightKnown = !e.always;
        } else {
            j = int(i);
            drawprefetch::addedWalkAhead(objects, j, &MeshObject::renderMarks, &MeshObject::drawFlags);
        }
        MeshObject* o = objects->addedObjects[j];
        if (!castsVolume(objects, main, j, o)) continue;
        applyAddedMorphKeys(objects, j);
        o = objects->addedObjects[j];
        if (!o) continue;
        const Vector3 P = objectdraw::translationOf(o->worldMatrix);
        const bool outdoor = (o->drawFlags & 3) == 2;
        if (!lightKnown && volumeLightOf(main, o, g) != L) continue;
        if (outdoor && L == kFrameDaylight) {
            // The daylight casts from a light 100 units against its
            // direction, in the record after the defined lights (only while
            // one exists below 1,024).
            const int32_t n = d->lightCount;
            if (n < 0 || n >= kDeviceLightCount) continue;
            const Vector3 v = main->dayLightVector;
            const Vector4 c = main->dayLightColor;
            setPointLight(d, n, {P.x - 100.0f * v.x, P.y - 100.0f * v.y, P.z - 100.0f * v.z}, c.x, c.y, c.z, 0.0f,
                          100.0f);
            if (isPointWithinZFar(main, P, d->matrices[kViewMatrix])) {
                drawAddedShadowVolume(objects, j, n, o, o->worldMatrix, main);
                drawn = true;
            }
            d->lightCount = n;
            continue;
        }
        if (L < 0 || L >= kDeviceLightCount) continue;
        if ((o->drawFlags & 3) != 0 && !isPointWithinZFar(main, P, d->matrices[kViewMatrix])) continue;
        drawAddedShadowVolume(objects, j, L, o, o->worldMatrix, main);
        drawn = true;
    }
    return drawn;
}

bool drawSkinnedVolumesOf(SceneContext* objects, SceneContext* main, int32_t L, const AddedVolumeEntries* kept)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d || !objects) return false;
    bool drawn = false;
    // The kept list holds the scene's own skinned objects: only its places
    // are visited (the draws change no object's skinned mark).
    const bool listed = kept && objects == main && kept->valid && kept->taken == lightWalkChangeCount();
    const int n = countOf(objects->worldCount, kSceneWorldObjects);
    const size_t places = listed ? kept->skinned.size() : size_t(n);
    for (size_t i = 0; i < places; i++) {
        const int j = listed ? kept->skinned[i] : int(i);
        if (j >= n) continue;
        MeshObject* w = objects->worldObjects[j];
        if (!w || !w->daylightDrawn) continue;
        const Vector3 P = objectdraw::translationOf(w->worldMatrix);
        const int32_t l1 = selectNearestFirstLight(main, nullptr, P, w->containerIndex, main);
        setDeviceWorldMatrix(d, &w->worldMatrix);
        const bool inside = w->containerIndex >= 0;
        if ((inside && L == l1) || (!inside && L == kFrameDaylight))
            if (drawWorldObject(objects, L, j, w->containerIndex, P, 1, 0, main)) drawn = true;
    }
    return drawn;
}

bool drawRegisteredSceneVolumes(SceneContext* main, int32_t g, int32_t L)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d) return false;
    bool drawn = false;
    forEachRegisteredSceneEnteredRecord(main, [&](const RegisteredScene& s) {
        SceneContext* c = s.scene;
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
        setRenderState(d, kPolygonOffsetState, 1);
        if (drawCloneShadowVolumes(c, L, main)) drawn = true;
        setRenderState(d, kPolygonOffsetState, 0);
        if (drawSkinnedVolumesOf(c, main, L)) drawn = true;
        if (drawAddedVolumesOf(c, main, g, L)) drawn = true;
    });
    return drawn;
}

void drawRegisteredScenesLit(SceneContext* main, int32_t mode, int32_t L, bool after)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d) return;
    forEachRegisteredSceneEnteredRecord(main, [&](const RegisteredScene& s) {
        if ((s.drawAfter != 0) != after) return;
        drawClonesLightPass(s.scene, L, mode < 2 ? 1 : 0, main);
        setRenderState(d, kPolygonOffsetState, 0);
        stencilOn(d, mode);
        drawSkinnedLit(main, s, L, true);
    });
}

void drawRegisteredAddedLit(SceneContext* main, int32_t mode, int32_t L, Vector3 eye)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d || main->secondaryContext) return;
    if (mode >= 1) {
        setRenderState(d, kPolygonOffsetState, 0);
        setRenderState(d, kCullState, kFrontClockwise);
    } else {
        setRenderState(d, kCullState, main->reflectionDrawing ? kFrontCounterClockwise : kFrontClockwise);
    }
    forEachRegisteredSceneTextured(main, [&](const RegisteredScene& s) {
        SceneContext* c = s.scene;
        // Farthest from the camera first.
        int pairs = 0;
        for (int a = 0; a < countOf(c->addedCount, kPlacedSceneObjects); a++) {
            if (!sceneAddedObject(c, a) || !s.placement->addedPlaced[a]) continue;
            const Vector3 t = objectdraw::translationOf(s.placement->addedMatrices[a]);
            const Vector3 v = {t.x - eye.x, t.y - eye.y, t.z - eye.z};
            main->secondaryAddedOrder[pairs++] = {vec3Length(&v), a};
        }
        if (pairs > 1) sortKeyedPairsDescending(main->secondaryAddedOrder, 0, pairs - 1);
        Matrix4 identity;
        mat4Identity(&identity);
        const int envmapMode = mode >= 2 ? 1 : 2;
        for (int i = 0; i < pairs && i < kSceneAddedObjects; i++) {
            const int a = main->secondaryAddedOrder[i].value;
            MeshObject* A = placedAdded(s, a);
            if (!A || c->addedVisible[a] != 1 || !objectFrameVisible(A)) continue;
            applyAddedMorphKeys(c, a);
            A = placedAdded(s, a);
            if (!A) continue;
            A->worldMatrix = s.placement->addedMatrices[a];
            main->drawSwitches.passLight = c->addedDrawModes[a] < 0 ? -1 : 1;
            setRenderState(d, kTransparencyClassState, 65);
            stencilKeep(d, mode);
            int32_t lights[3];
            addedLightsOf(main, A, lights, true);
            stencilOn(d, mode);
            uint8_t* marks = s.placement->addedDaylight[a];
            const bool glass = (A->kind & kMeshKindGlass) != 0;
            const Vector3 P = objectdraw::translationOf(A->worldMatrix);
            c->drawSwitches.envmapPassMode = 0;
            if (lights[0] == L && !marks[0]) {
                marks[0] = 1;
                main->drawSwitches.passLight = 1;
                if (L == kFrameDaylight) {
                    c->drawSwitches.envmapPassMode = 1;
                    if (!glass) drawAddedExtPass(c, a, d->lightCount, A->worldMatrix, identity, -1, 0, main);
                } else {
                    if (A->bump) c->drawSwitches.envmapPassMode = 1;
                    if (!glass) drawAddedPass(c, a, P, A->worldMatrix, identity, -1, -1, main);
                }
            } else {
                for (int slot = 1; slot < 3; slot++) {
                    if (lights[slot] != L || marks[slot]) continue;
                    marks[slot] = 1;
                    main->drawSwitches.passLight = slot + 1;
                    if (A->bump) c->drawSwitches.envmapPassMode = envmapMode;
                    if (!glass) drawAddedPass(c, a, P, A->worldMatrix, identity, -1, -1, main);
                    break;
                }
            }
            c->drawSwitches.envmapPassMode = 0;
            stencilKeep(d, mode);
        }
    });
}

void drawRegisteredScenesUnshadowed(SceneContext* main, int32_t L)
{
    if (!main || !main->device) return;
    forEachRegisteredSceneEnteredRecord(main, [&](const RegisteredScene& s) {
        drawClonesLightPass(s.scene, L, 0, main);
        drawSkinnedLit(main, s, L, false);
    });
}

void drawRegisteredAddedUnshadowed(SceneContext* main, int32_t mode, int32_t L)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d) return;
    forEachRegisteredSceneTextured(main, [&](const RegisteredScene& s) {
        SceneContext* c = s.scene;
        Matrix4 identity;
        mat4Identity(&identity);
        for (int a = 0; a < countOf(c->addedCount, kPlacedSceneObjects); a++) {
            MeshObject* A = placedAdded(s, a);
            if (!A) continue;
            main->drawSwitches.passLight = c->addedDrawModes[a] < 0 ? -1 : 1;
            if ((A->kind & kMeshKindGlass) || c->addedVisible[a] != 1 || !objectFrameVisible(A)) continue;
            A->worldMatrix = s.placement->addedMatrices[a];
            applyAddedMorphKeys(c, a);
            A = placedAdded(s, a);
            if (!A) continue;
            A->worldMatrix = s.placement->addedMatrices[a];
            int32_t lights[3];
            addedLightsOf(main, A, lights, mode == 0);
            // The marks are the scene's daylight record; nothing sets them here.
            const uint8_t* marks = s.placement->addedDaylight[a];
            int32_t slot = 0;
            if (lights[0] == L) slot = marks[0] ? 0 : 1;
            if (lights[1] == L && !marks[1]) slot = 2;
            if (lights[2] == L && !marks[2]) slot = 3;
            main->drawSwitches.passLight = slot;
            if (L != kFrameDaylight) {
                c->drawSwitches.envmapPassMode = 2;
                if (slot >= 1)
                    drawAddedPass(c, a, objectdraw::translationOf(A->worldMatrix), A->worldMatrix, identity, -1, -1,
                                  main);
                c->drawSwitches.envmapPassMode = 0;
            } else if (lights[0] == kFrameDaylight && ((A->drawFlags & 3) == 2 || main->daylightLightingNeeded)) {
                if (main->reflectionDrawing == 1) setRenderState(d, kPolygonOffsetState, 0);
                c->drawSwitches.envmapPassMode = 2;
                drawAddedExtPass(c, a, d->lightCount, A->worldMatrix, identity, -1, 0, main);
                c->drawSwitches.envmapPassMode = 0;
            }
        }
    });
}

void drawRegisteredLateGlass(SceneContext* main)
{
    RenderDevice* d = main ? main->device : nullptr;
    if (!d) return;
    forEachRegisteredSceneTextured(main, [&](const RegisteredScene& s) {
        SceneContext* c = s.scene;
        for (int j = 0; j < countOf(c->addedCount, kPlacedSceneObjects); j++) {
            MeshObject* A = placedAdded(s, j);
            if (!A || !(A->kind & kMeshKindGlass) || !objectFrameVisible(A) || c->addedVisible[j] != 1) continue;
            const int32_t container = A->containerIndex;
            const MeshObject* W = container >= 0 ? sceneWorldObject(main, container) : nullptr;
            applyAddedMorphKeys(c, j);
            if (container >= 0 && !(W && objectFrameVisible(W))) continue;
            A = placedAdded(s, j);
            if (!A) continue;
            A->worldMatrix = s.placement->addedMatrices[j];
            main->drawSwitches.passLight = -1;
            drawAddedPass(c, j, objectdraw::translationOf(A->worldMatrix), A->worldMatrix,
                          d->matrices[kReflectionMatrix], -1, -1, main);
        }
    });
}
