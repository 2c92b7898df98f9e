// What a scene keeps from the leading sections of its package beside the
// scene records proper: the preview image, the script settings, the
// smoothing and added-object tag tables, the camera and colour values kept
// for re-saving and the load settings the reader derives from the header.
// Also the process-wide values a package load sets for the shadow passes
// and the tone-curve copies of textures.
#pragma once

#include <cstdint>

#include "base/math3d.h"

constexpr int kSceneScriptSettings = 16;
constexpr int kSceneSmoothingEntries = 8192;
constexpr int kSceneAddedTagEntries = 8192;
constexpr int kSceneViewCount = 4;

// A save the package reader makes at the end of a load: the package to
// write (null: none; the text stays the caller's) and the writer's arguments.
struct PackageSaveRequest {
    const char* path;
    uint8_t lightmapRequest;
    int32_t textureStorage;
    uint8_t lightmapCompression;
    int32_t options;
};

struct ScenePackageState {
    uint8_t* preview;  // malloc: the preview image's PNG bytes, null without one
    int32_t previewLength;
    uint8_t* extraData;  // malloc: the package's extra data block, decoded; null without one
    int32_t extraDataSize;
    int32_t scriptSettings[kSceneScriptSettings];  // kept for re-saving, not interpreted
    uint8_t smoothing[kSceneSmoothingEntries];     // per world object, the SMOOTHING value
    uint8_t addedTags[kSceneAddedTagEntries];      // per added object, the tag setAddedTag writes

    // Camera block.
    int32_t cameraValues[4];  // the four scene values after the focused object; [1] is the lighting state
    int32_t cameraMode;
    int32_t viewFocus[kSceneViewCount];
    uint8_t viewCameraModes[kSceneViewCount];
    int32_t cameraExtra[2];    // the two values of camera block version 3
    uint8_t vegetationSwitch;  // set by camera block version 4

    // Colour block: four values kept for re-saving.
    float colourExtra[4];

    // Settings the load derives from the header.
    uint8_t textureNameSwitch;  // 0: object texts set no texture flags
    uint8_t reliefMapsEnabled;  // the precalculation copy setting (keepPrecalcCopies)
    uint8_t daylightShadowMode;
    uint8_t sceneOption;               // header byte 340, kept for re-saving
    uint8_t lightsSkipped;             // the last load passed over the lights (load flag 0x20000)
    uint8_t deferredMarker;            // the header's deferredTextures was 0 at the start of the load
    uint8_t effectDeferral;            // high nibble of deferredTextures: read when built-in effects are made
    uint8_t uploadDeferral;            // low nibble: read by the deferred texture upload
    uint8_t imageFileTextures;         // the image-file mode: the last load's textures were stored image files
    uint8_t storedBumpImages;          // the last load's bump maps section read a stored bump image
    uint8_t boneTreeSkipped;           // the last save left out a bone tree no record can hold
    uint8_t mergeLoad;                 // 1 while a load adds to the objects already there (flag 0x200000 loads)
    uint8_t keepTextures;              // with mergeLoad: the added faces' textures become 0 (unless load flag 0x100000)
    int32_t mergeTextureOffset;        // with mergeLoad and keepTextures 0: added to the decoded faces' texture numbers
    int32_t deferredLoadFlags;         // -1: no deferred texture load under way, else its load flags
    int32_t secondaryClassNumbers[2];  // -1, -1 after a load's reset
    PackageSaveRequest saveRequest;    // path null unless a save is asked for
    void (*writeProgress)(float);      // null, or called by the package writer with its progress (0.1 to 1.0)
};

// Frees the preview and forgets it.
void releaseScenePreview(ScenePackageState* state);

// The shadow-depth constant MULTI of the shadow passes: x and z are fixed, y
// is the shadow penumbra, which colour block version 3 sets.
extern Vector3 shadowDepthMulti;
// The shadow-map scale and integer setting of colour block version 3 (every
// other version sets the scale to 10).
extern float shadowMapScaleSetting;
extern int32_t shadowMapIntegerSetting;

// The three 256-entry tone-curve tables the texture copies use; filled at
// the start of every package load (fillToneCurveTables).
extern int32_t toneCurveTables[3][256];
void fillToneCurveTables();
