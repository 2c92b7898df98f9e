// The registered secondary scenes in the frame renderers: their placement
// in the drawing scene each frame and their draw in the base image, and the
// walk that the other passes over registered scenes (the shadow maps) use to
// enter each scene: its texture resources on the device, its saved state in
// its context and its placed matrices, containers and visibilities in its
// objects. See docs/secondary-scene-drawing.md.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "scene/secondary_scene_services.h"

struct RenderDevice;
struct SceneContext;

// The walk over the registered scenes of main in list order: nothing while
// main's secondaryContext is set, nodes that give no scene, give main
// itself or have no placement tables are skipped.
template <typename F>
void forEachRegisteredScene(SceneContext* main, F f);

// The device's scene texture manager, lightmap texture manager and lightmap
// atlas: the registered scene's (a null manager leaves the device's), and
// back to the three values the frame saved in main (savedDeviceTextures).
void enterRegisteredSceneTextures(RenderDevice* device, const RegisteredScene& s);
void leaveRegisteredSceneTextures(SceneContext* main);

// The placement of every registered scene in the frame: the main camera
// (eye, target, the device's view, the shadow-volume extra) handed to each
// scene and the last frame's placement dropped, then per scene its placed
// matrices, containers, visibilities and daylight records. Nothing while
// main's secondaryContext is set.
void placeRegisteredScenes(SceneContext* main, Vector3 eye, Vector3 target);
// One scene's placement (the second walk's body).
void placeRegisteredScene(SceneContext* main, const RegisteredScene& s);

// The base-image draw of every registered scene (list order): its added
// objects in daylight from the farthest to the nearest (opaque, then
// blended layers; while reflecting once with the water-line test), its
// clones and its shown skinned world objects, with its texture resources
// on the device; main's afterwards.
void drawRegisteredScenes(SceneContext* main, Vector3 eye, bool reflecting);
void drawRegisteredScene(SceneContext* main, const RegisteredScene& s, Vector3 eye, bool reflecting);

// The placed values of this frame into the scene's objects: each placed
// skinned world object's container and world matrix, each added object's
// container, visibility and world matrix.
void applyRegisteredPlacement(const RegisteredScene& s);

// The walk the shadow passes use: for each registered scene its textures on
// the device, its saved state restored and its placement applied, then
// f(its context); main's textures back after the last one.
template <typename F>
void forEachRegisteredSceneEntered(SceneContext* main, F f);
// The same walk handing f the registered scene itself (its placement tables
// and switches beside its context).
template <typename F>
void forEachRegisteredSceneEnteredRecord(SceneContext* main, F f);

// ---- templates ----

#include "scene/scene_context.h"

template <typename F>
void forEachRegisteredScene(SceneContext* main, F f)
{
    if (!main || main->secondaryContext) return;
    for (SceneListNode* n = main->secondarySceneList.first; n; n = n->next) {
        RegisteredScene s;
        if (!registeredSceneOf(n, &s) || s.scene == main || !s.placement) continue;
        f(s);
    }
}

template <typename F>
void forEachRegisteredSceneEntered(SceneContext* main, F f)
{
    forEachRegisteredSceneEnteredRecord(main, [&](const RegisteredScene& s) { f(s.scene); });
}

template <typename F>
void forEachRegisteredSceneEnteredRecord(SceneContext* main, F f)
{
    bool entered = false;
    forEachRegisteredScene(main, [&](const RegisteredScene& s) {
        entered = true;
        enterRegisteredSceneTextures(main->device, s);
        restoreRegisteredState(s);
        applyRegisteredPlacement(s);
        f(s);
    });
    if (entered) leaveRegisteredSceneTextures(main);
}
