// The keyframes section.
//
// Every size is computed in 64 bits from the stored counts and checked
// against what the items still hold before anything is allocated: a last
// key of 2^31 or an entry count of 2^31 ends the section with the source
// used up instead of allocating. Keys past 8,190 and entries past 8,192 are
// consumed and dropped, so the bytes read are always the bytes stored.
#include "package/package_keyframes.h"

#include <algorithm>
#include <atomic>

#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_items.h"
#include "package/package_log.h"

namespace {

constexpr uint64_t kVectorBytes = 12;
constexpr uint64_t kCameraKeyBytes = 40;

std::atomic<KeyframeStoreRoutine> storeRoutine{nullptr};
std::atomic<bool> missingRoutineLogged{false};
KeyframesLoadReport report{};

enum class Form { A, B, C };

uint64_t keyBytes(Form form, int version)
{
    switch (form) {
    case Form::A: return 2 * kVectorBytes;
    case Form::B: return 2 * kVectorBytes + (version >= 4 ? 4 : 0);
    case Form::C: return 2 * kVectorBytes + 16 + (version >= 5 ? 4 : 0);
    }
    return 0;
}

float keyValue(PackageItems& in, int version, Form form)
{
    if (form == Form::B) {
        if (version == 4 || version == 5) return float(in.i32());
        if (version >= 6) return in.f32();
    }
    if (form == Form::C) {
        if (version == 5) return float(in.i32());
        if (version >= 6) return in.f32();
    }
    return 0.0f;
}

// count entries of one form; the first kKeyframeObjects are kept.
bool readEntries(PackageItems& in, int version, Form form, bool added, int64_t count, uint64_t totalKeys, int keptKeys,
                 std::vector<KeyframeObjectKeys>* out)
{
    const uint64_t perKey = keyBytes(form, version);
    const uint64_t entryBytes = 2 * kVectorBytes + totalKeys * perKey;  // totalKeys < 2^31: no overflow
    for (int64_t e = 0; e < count; e++) {
        if (entryBytes > in.remaining()) {
            in.exhaust();
            return false;
        }
        if (e >= kKeyframeObjects) {
            in.skip(entryBytes);
            continue;
        }
        KeyframeObjectKeys entry;
        entry.basePosition = in.vec3();
        entry.baseRotation = in.vec3();
        entry.position.resize(size_t(keptKeys));
        entry.rotation.resize(size_t(keptKeys));
        entry.value.assign(size_t(keptKeys), 0.0f);
        if (added) entry.orientation.assign(size_t(keptKeys), Quaternion{1.0f, 0.0f, 0.0f, 0.0f});
        for (int k = 0; k < keptKeys; k++) {
            entry.position[size_t(k)] = in.vec3();
            entry.rotation[size_t(k)] = in.vec3();
            if (form == Form::C) {
                Quaternion& q = entry.orientation[size_t(k)];
                q.s = in.f32();
                q.x = in.f32();
                q.y = in.f32();
                q.z = in.f32();
            }
            entry.value[size_t(k)] = keyValue(in, version, form);
        }
        in.skip((totalKeys - uint64_t(keptKeys)) * perKey);
        if (in.bad()) return false;
        out->push_back(std::move(entry));
    }
    return true;
}

// The section's items after the leading raw tag of versions 7 and 8 (in
// their block) or from the start (versions 1 to 6, raw with their tags).
bool readBody(PackageItems& in, int version, bool tags, PackageKeyframes* kf)
{
    if (tags) in.skip(4);
    kf->playing = in.i32();
    kf->currentKey = in.i32();
    kf->thirdValue = in.i32();
    kf->lastKey = in.i32();
    kf->speed = in.i32();
    in.bytes(kf->keyFlags, version == 8 ? kKeyframeFlagsLong : kKeyframeFlagsShort);
    if (tags) in.skip(4);
    kf->storedWorldCount = in.i32();
    kf->storedAddedCount = in.i32();
    if (in.bad()) return false;
    const uint64_t totalKeys = kf->lastKey >= 0 ? uint64_t(kf->lastKey) + 1 : 0;
    const int keptKeys = int(std::min<uint64_t>(totalKeys, uint64_t(kKeyframeMaxLastKey) + 1));
    kf->keys = keptKeys;
    if (version >= 2) {
        for (float& p : kf->parameters) p = in.f32();
        if (totalKeys * kCameraKeyBytes > in.remaining()) {
            in.exhaust();
            return false;
        }
        kf->camera.resize(size_t(keptKeys));
        for (KeyframeCameraKey& key : kf->camera) {
            key.eye = in.vec3();
            key.target = in.vec3();
            key.offset = in.vec3();
            key.zoom = in.f32();
        }
        in.skip((totalKeys - uint64_t(keptKeys)) * kCameraKeyBytes);
        if (in.bad()) return false;
    }
    const Form worldForm = version <= 2 ? Form::A : Form::B;
    const Form addedForm = version <= 2 ? Form::A : Form::C;
    const int64_t worldCount = std::max(kf->storedWorldCount, 0);
    const int64_t addedCount = std::max(kf->storedAddedCount, 0);
    if (!readEntries(in, version, worldForm, false, worldCount, totalKeys, keptKeys, &kf->world)) return false;
    if (!readEntries(in, version, addedForm, true, addedCount, totalKeys, keptKeys, &kf->added)) return false;
    if (tags) in.skip(4);
    return !in.bad();
}

// The most a version 7 or 8 block can use: its counts are inside it, so the
// bound is that of the tables, every key up to the last a store takes for
// every world and added slot, with the camera keys.
uint64_t keyframesBlockBound(int version)
{
    const uint64_t keys = uint64_t(kKeyframeMaxLastKey) + 1;
    const uint64_t header = 5 * 4 + (version == 8 ? kKeyframeFlagsLong : kKeyframeFlagsShort) + 2 * 4 +
                            sizeof(PackageKeyframes::parameters) + keys * kCameraKeyBytes;
    const uint64_t world = 2 * kVectorBytes + keys * keyBytes(Form::B, version);
    const uint64_t added = 2 * kVectorBytes + keys * keyBytes(Form::C, version);
    return header + uint64_t(kKeyframeObjects) * (world + added) + 4;
}

}  // namespace

void setKeyframeStoreRoutine(KeyframeStoreRoutine routine)
{
    storeRoutine.store(routine);
    missingRoutineLogged.store(false);
}

bool readKeyframes(PackageSource* source, BlockReader* block, const PackageHeader& h, PackageKeyframes* kf,
                   bool* sourceEnded)
{
    const int version = h.keyframesVersion;
    kf->version = version;
    if (version < 1 || version > 8) return version == 0;
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;
    bool ok;
    if (version <= 6) {
        ok = readBody(raw, version, true, kf);
    } else {
        raw.skip(4);  // the raw tag before the block
        if (raw.bad()) {
            ok = false;
        } else {
            loadSectionBlock(block, source, raw.remaining(), keyframesBlockBound(version), "keyframes");
            if ((block->failed && raw.remaining() == 0) || block->refused) raw.ended = true;
            PackageItems in = PackageItems::ofBlock(block);
            ok = !block->failed && readBody(in, version, false, kf);
            freeDataBlock(block);
        }
    }
    if (raw.ended) *sourceEnded = true;
    kf->complete = ok;
    return ok;
}

void readKeyframesIntoScene(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                            bool* sourceEnded)
{
    if (packageLoadChecks()) {
        // The check reads the section only: the store is the engine's, the
        // report the last load's.
        PackageKeyframes kf;
        if (h.keyframesVersion != 0) readKeyframes(source, block, h, &kf, sourceEnded);
        return;
    }
    report = KeyframesLoadReport{};
    if (h.keyframesVersion == 0) return;
    PackageKeyframes kf;
    readKeyframes(source, block, h, &kf, sourceEnded);
    report.version = kf.version;
    report.lastKey = kf.lastKey;
    report.keys = kf.keys;
    report.worldEntries = int32_t(kf.world.size());
    report.addedEntries = int32_t(kf.added.size());
    report.cameraKeys = int32_t(kf.camera.size());
    report.complete = kf.complete;
    KeyframeStoreRoutine routine = storeRoutine.load();
    if (routine) {
        routine(scene, &kf);
        report.stored = true;
    } else if (!missingRoutineLogged.exchange(true)) {
        packageLog("Package load: no keyframe store is installed; the package's keyframes are read and not kept\n");
    }
}

const KeyframesLoadReport& lastKeyframesLoadReport() { return report; }
