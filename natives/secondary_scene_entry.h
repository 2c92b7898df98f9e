// Entering and leaving a secondary scene for the natives that run one of its
// functions: the device works with the scene's texture managers and atlas,
// currentScene, the focus kind, the selection mode and the object counts
// follow the scene, and everything the caller had is put back on leaving.
// The caller's device containers (not the main scene's) come back, so a
// secondary scene that calls into another one draws on with its own textures.
#pragma once

#include <cstdint>

#include "engine/secondary_scenes.h"

struct LightmapTileList;
struct RenderDevice;
struct SceneContext;
struct ScriptFunction;
struct SecondaryScene;
struct TextureManager;

// The device the engine draws with.
RenderDevice* secondarySceneDevice();

struct SecondarySceneEntry {
    SecondaryScene* scene = nullptr;
    int number = -1;
    // The caller's scenes, held: the scene's code may free them, and the
    // holds then name the scene that took over.
    SceneContextHold previous;
    SceneContextHold previousTextureScene;
    ScriptFunction* savedFunction = nullptr;
    TextureManager* savedSceneTextures = nullptr;
    TextureManager* savedLightmapTextures = nullptr;
    LightmapTileList* savedAtlas = nullptr;
    bool pushed = false;
};

// Enters scene n (which must exist). With push the number goes on the
// scene stack; false (nothing switched) when the stack is full.
bool enterSecondaryScene(int n, SecondarySceneEntry* entry, bool push);
// Leaves it: a scene freed meanwhile saves nothing, and a caller's context
// that went with it gives way to the main scene.
void leaveSecondaryScene(SecondarySceneEntry* entry);
// Binds the containers a caller had (the device's scene and lightmap
// managers and atlas list as it found them): a secondary scene's while they
// are a loaded scene's, else the main scene's.
void bindCallerContainers(RenderDevice* device, TextureManager* sceneTextures, TextureManager* lightmapTextures,
                          LightmapTileList* atlas);
// True while scene n runs one of its functions (its number is on the stack).
bool secondarySceneRunning(int n);

// Frees scene n now, or, while one of its functions runs, once the last of
// them has returned (its program must outlive the running code).
void freeSecondarySceneWhenIdle(int n);
// Frees scene n when a free was asked while it ran and it runs no more.
void finishDeferredFree(int n);

// ---- what the loaders share ----

// The scene's object tables point at the objects of `from` (their counts
// too; scene/borrowed_objects.h): the objects stay with their owner. What
// the scene held before goes first (its own objects freed, borrowed ones
// given back), and its base added count becomes the new count.
void shareSceneObjects(SceneContext* ctx, SceneContext* from);
// A scene without a package at n (the number must be free): the main scene's
// textures, its own clones, lights and keyframes, the objects of `from` when
// shareObjects (else none), the text given; null when it cannot be made.
SecondaryScene* makeSceneWithoutPackage(int n, SceneContext* from, const char* text, int compileHere,
                                        bool shareObjects = true);
