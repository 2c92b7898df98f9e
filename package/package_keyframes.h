// The keyframes section of a scene package (versions 1 to 8).
//
// The section is read into a PackageKeyframes record: the animation header,
// the key flags, the animation parameters, the camera keys and the keys of
// the world and added objects the package lists. The scene's keyframe store
// belongs to the engine, above the package reader, so the engine installs
// the routine that moves a record into the store (setKeyframeStoreRoutine);
// until one is installed a load reads the section, consumes it exactly and
// keeps nothing but the load report (one log line says so).
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

struct BlockReader;
struct PackageHeader;
struct PackageSource;
struct SceneContext;

constexpr int kKeyframesLastVersion = 8;
constexpr int kKeyframeObjects = 8192;         // world and added slots
constexpr int32_t kKeyframeMaxLastKey = 8190;  // the last key a store takes
constexpr int kKeyframeFlagsShort = 2048;      // versions 1 to 7
constexpr int kKeyframeFlagsLong = 8192;       // version 8

struct KeyframeCameraKey {
    Vector3 eye;
    Vector3 target;
    Vector3 offset;  // the third vector of a camera key
    float zoom;
};

// One world or added object's entry: its base placement and one key each
// for keys 0 to keys - 1 (added objects also an orientation per key, world
// objects of version 4 and above and added objects of version 5 and above a
// key value; zero otherwise).
struct KeyframeObjectKeys {
    Vector3 basePosition;
    Vector3 baseRotation;
    std::vector<Vector3> position;
    std::vector<Vector3> rotation;
    std::vector<Quaternion> orientation;  // added objects: (s, x, y, z); identity in form A
    std::vector<float> value;
};

struct PackageKeyframes {
    int32_t version = 0;
    // The animation header: playing, current key, third value, last key, speed.
    int32_t playing = 0;
    int32_t currentKey = 0;
    int32_t thirdValue = 0;
    int32_t lastKey = -1;  // as stored
    int32_t speed = 0;
    int32_t keys = 0;  // keys kept per table: min(lastKey, 8190) + 1, 0 for a negative last key
    uint8_t keyFlags[kKeyframeFlagsLong] = {};
    int32_t storedWorldCount = 0;  // as stored
    int32_t storedAddedCount = 0;
    float parameters[10] = {};              // nine animation parameters and the tenth
    std::vector<KeyframeCameraKey> camera;  // keys entries (versions 2 and above)
    std::vector<KeyframeObjectKeys> world;  // one per stored entry kept (at most 8,192)
    std::vector<KeyframeObjectKeys> added;
    bool complete = false;  // every byte the section announced was there
};

// The engine's routine that moves a read section into the scene's keyframe
// store (it may take the vectors). Null: none installed.
using KeyframeStoreRoutine = void (*)(SceneContext* scene, PackageKeyframes* keyframes);
void setKeyframeStoreRoutine(KeyframeStoreRoutine routine);

// Reads the section (keyframesVersion 1 to 8; other nonzero values read
// nothing) into keyframes. Key counts, entry counts and key arrays are
// bounded: keys past 8,190 and entries past 8,192 are consumed and dropped,
// a section claiming more than the source holds ends it. block: the load's
// block reader (versions 7 and 8 hold one block). Returns false when the
// section did not fit its source.
bool readKeyframes(PackageSource* source, BlockReader* block, const PackageHeader& h, PackageKeyframes* keyframes,
                   bool* sourceEnded);

// Reads the keyframes section of a load and hands it to the installed routine.
void readKeyframesIntoScene(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                            bool* sourceEnded);

// What the last load's keyframes section held (for the dump).
struct KeyframesLoadReport {
    int32_t version;
    int32_t lastKey;
    int32_t keys;
    int32_t worldEntries;
    int32_t addedEntries;
    int32_t cameraKeys;
    bool complete;
    bool stored;  // an installed routine took it
};
const KeyframesLoadReport& lastKeyframesLoadReport();
