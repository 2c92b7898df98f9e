// The keyframe store's record, its key-table accessors and allocation.
#include "scene/scene_animation.h"
#include "scene/clear_if_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Manages a record's keyframe tables: they are allocated on demand, read with bounds checks and
// freed together or from a given object on. The ensure functions come first and fix tableKeys, the
// common length of all tables in the record; the accessors then return zeros for a missing table
// or a key out of range. freeAnimationKeyTables ends the cycle and lets the next allocation choose
// a new length.
SceneAnimation mainSceneAnimation;

namespace {

// Both limits count, because nbFrames can change after allocation. With tables made for 100 frames
// (101 keys) and nbFrames raised to 200, key 150 passes the frame test but fails against
// tableKeys.
bool keyInTable(const SceneAnimation* record, int64_t k)
{
    return k >= 0 && k <= (int64_t)clampedAnimationFrames(record->nbFrames) && record->tableKeys > 0 &&
           k < (int64_t)record->tableKeys;
}

template <typename T>
bool ensureTable(T** table, int32_t entries)
{
    // An existing table is kept with its contents, so the ensure functions can be called
    // repeatedly.
    if (*table) return true;
    *table = static_cast<T*>(std::calloc((size_t)entries, sizeof(T)));
    return *table != nullptr;
}

int32_t prepareTableKeys(SceneAnimation* record)
{
    // The extra entry holds the key at the last frame: 100 frames need keys 0 to 100. Once set,
    // the length stays, so tables added later match the earlier ones.
    if (record->tableKeys <= 0) record->tableKeys = clampedAnimationFrames(record->nbFrames) + 1;
    return record->tableKeys;
}

// Stores only into a set pointer, so the pointer tables of a store never
// filled (zero storage) stay unwritten.
template <typename T>
void freeTable(T** table)
{
    freeIfSet(*table);
}

}  // namespace

// Releases no key table, so a record that owns some must go through freeAnimationKeyTables first
// or their memory is lost.
void SceneAnimation_construct(SceneAnimation* record) { clearBytesIfSet(record, sizeof *record); }

void clearAnimationKeyFlags(SceneAnimation* record) { clearBytesIfSet(record->keyFlags, sizeof record->keyFlags); }

uint8_t animationKeyFlag(const SceneAnimation* record, int64_t k)
{
    return k >= 0 && k < kAnimationKeyFlags ? record->keyFlags[k] : 0;
}

int32_t clampedAnimationFrames(int32_t nbFrames)
{
    return nbFrames < 0 ? 0 : (nbFrames > kAnimationMaxFrames ? kAnimationMaxFrames : nbFrames);
}

Vector3 animationVec3At(const SceneAnimation* record, const Vector3* table, int64_t k)
{
    // The table must belong to this record, as only the record's tableKeys limits the index.
    return table && keyInTable(record, k) ? table[k] : Vector3{0, 0, 0};
}

float animationFloatAt(const SceneAnimation* record, const float* table, int64_t k)
{
    return table && keyInTable(record, k) ? table[k] : 0.0f;
}

Quaternion animationQuatAt(const SceneAnimation* record, const Quaternion* table, int64_t k)
{
    return table && keyInTable(record, k) ? table[k] : Quaternion{0, 0, 0, 0};
}

bool ensureCameraKeyTables(SceneAnimation* record)
{
    // If one allocation fails, the tables already made stay in the record, and a later call tries
    // only those still null.
    int32_t n = prepareTableKeys(record);
    return ensureTable(&record->keyZoom, n) && ensureTable(&record->keyEye, n) && ensureTable(&record->keyTarget, n) &&
           ensureTable(&record->keyTargetOffset, n);
}

bool ensureWorldKeyTables(SceneAnimation* record, int worldObject)
{
    // Tested before prepareTableKeys, so a bad index does not fix the table length.
    if (worldObject < 0 || worldObject >= kAnimationObjects) return false;
    int32_t n = prepareTableKeys(record);
    return ensureTable(&record->worldKeyPosition[worldObject], n) &&
           ensureTable(&record->worldKeyRotation[worldObject], n) &&
           ensureTable(&record->worldKeyBones[worldObject], n);
}

bool ensureAddedKeyTables(SceneAnimation* record, int addedObject)
{
    if (addedObject < 0 || addedObject >= kAnimationObjects) return false;
    int32_t n = prepareTableKeys(record);
    return ensureTable(&record->addedKeyPosition[addedObject], n) &&
           ensureTable(&record->addedKeyRotation[addedObject], n) &&
           ensureTable(&record->addedKeyOrientation[addedObject], n) &&
           ensureTable(&record->addedKeyMorph[addedObject], n);
}

// A negative start counts as 0, and a start at or beyond kAnimationObjects frees nothing of that
// group. tableKeys is left alone because the remaining tables still have that length.
void freeObjectKeyTablesFrom(SceneAnimation* record, int firstWorld, int firstAdded)
{
    for (int i = firstWorld < 0 ? 0 : firstWorld; i < kAnimationObjects; ++i) {
        freeTable(&record->worldKeyPosition[i]);
        freeTable(&record->worldKeyRotation[i]);
        freeTable(&record->worldKeyBones[i]);
    }
    for (int i = firstAdded < 0 ? 0 : firstAdded; i < kAnimationObjects; ++i) {
        freeTable(&record->addedKeyPosition[i]);
        freeTable(&record->addedKeyRotation[i]);
        freeTable(&record->addedKeyOrientation[i]);
        freeTable(&record->addedKeyMorph[i]);
    }
}

void freeAnimationKeyTables(SceneAnimation* record)
{
    freeTable(&record->keyZoom);
    freeTable(&record->keyEye);
    freeTable(&record->keyTarget);
    freeTable(&record->keyTargetOffset);
    freeObjectKeyTablesFrom(record, 0, 0);
    // Cleared last, when no table depends on it any more; the next ensure call then takes its
    // length from the current nbFrames.
    if (record->tableKeys != 0) record->tableKeys = 0;
}
