// How the renderers reach the secondary scenes registered with a scene.
// The records of those scenes belong to the engine, which stands above the
// renderers; the engine installs these services at start-up. A node of a
// scene's secondarySceneList then gives a RegisteredScene: the scene's
// context, its texture resources, its placement values and the per-frame
// placement tables the renderers fill and read; two calls bring the scene's
// saved state (placement values and clone records) into its context and
// back. Until the services are installed no node gives a scene, so every
// walk over the list draws nothing.
//
// The walks are main-thread only, like every draw.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct LightmapTileList;
struct SceneContext;
struct SceneListNode;
struct TextureManager;

constexpr int kPlacedSceneObjects = 8192;

// One frame's placement of a registered scene in the scene that draws it:
// the placed world matrices of its skinned world objects and of its added
// objects (preallocated, so placing never allocates), the main-scene world
// object that holds each one (-1 none), whether each one is in view, and a
// daylight record per added object (the daylight flag, then two bytes that
// stay 0). A placed flag of 0 stands for "no placed matrix this frame".
struct SecondaryPlacement {
    Matrix4 worldMatrices[kPlacedSceneObjects];
    Matrix4 addedMatrices[kPlacedSceneObjects];
    uint8_t worldPlaced[kPlacedSceneObjects];
    uint8_t addedPlaced[kPlacedSceneObjects];
    int16_t worldContainer[kPlacedSceneObjects];
    uint8_t worldInView[kPlacedSceneObjects];
    int16_t addedContainer[kPlacedSceneObjects];
    uint8_t addedInView[kPlacedSceneObjects];
    uint8_t addedDaylight[kPlacedSceneObjects][3];
};

// A registered scene as a walk sees it.
struct RegisteredScene {
    void* record;                      // the engine's record, handed back to the state calls
    SceneContext* scene;               // never null in a RegisteredScene a node gave
    SecondaryPlacement* placement;     // null when it could not be made: the scene is not drawn
    TextureManager* sceneTextures;     // null: the device keeps the manager it has
    TextureManager* lightmapTextures;  // null: likewise
    LightmapTileList* lightmapAtlas;   // the scene's lightmap tiles
    Vector3 rotation;                  // the placement: Euler degrees, translation, matrix
    Vector3 translation;
    Matrix4 matrix;
    // The scene's light switches: its own lights drawn at all, its fixed
    // lights lent to the drawing scene, every added object's carried lights
    // gathered whatever its visibility byte.
    uint8_t lightsOn = 1;
    uint8_t fixedLights = 0;
    uint8_t forceDynamicLights = 0;
    // Drawn after the drawing scene's added objects in each light pass
    // (secondarySceneDrawTime), else before them.
    uint8_t drawAfter = 0;
};

struct SecondarySceneServices {
    // Fills out and returns true when the node holds a usable scene.
    bool (*registeredScene)(const SceneListNode* node, RegisteredScene* out);
    // The record's saved placement values and clone records into its
    // context, and the context's back into the record.
    void (*restoreState)(void* record);
    void (*saveState)(void* record);
};

// All null until installed.
extern SecondarySceneServices secondarySceneServices;
void setSecondarySceneServices(const SecondarySceneServices& services);

// The registered scene of a node through the installed services; false when
// none is installed or the node holds no usable scene.
bool registeredSceneOf(const SceneListNode* node, RegisteredScene* out);
void restoreRegisteredState(const RegisteredScene& s);
void saveRegisteredState(const RegisteredScene& s);
