// Bone trees, world morph keys, added LOD meshes and bone weights.
#include "package/package_skeletons.h"

#include <algorithm>
#include <cstring>

#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "mesh/bone_stream.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_items.h"
#include "scene/scene_context.h"
#include "scene/scene_work_state.h"

namespace {

constexpr int kMaxMorphKeys = 1024;
constexpr int kStreamVersions[11] = {-1, 0, 1001, 1001, 1002, 1003, 1003, 1004, 1005, 1006, 1007};

MeshObject* worldObject(SceneContext* scene, int64_t n)
{
    if (n < 0 || n >= scene->worldCount || n >= kSceneWorldObjects) return nullptr;
    return scene->worldObjects[n];
}

void loadBlock(BlockReader* block, PackageSource* source, PackageItems& raw, uint64_t bound, const char* section)
{
    loadSectionBlock(block, source, raw.remaining(), bound, section);
    if ((block->failed && raw.remaining() == 0) || block->refused) raw.ended = true;
}

// Bytes of one object's morph keys (the unused value, the key count, the
// keys) and of its bone weights (the unused value, the vertices' records).
uint64_t morphKeysBytes(int64_t vertices) { return 8 + uint64_t(kMaxMorphKeys) * uint64_t(vertices) * 12; }
uint64_t weightsBytes(int64_t vertices) { return 4 + uint64_t(vertices) * 32; }

// A block of one object's records: that object's size, or no bound of the
// section's own when it names no loaded object (it is dropped).
template <class Bytes>
uint64_t objectBlockBound(SceneContext* scene, int64_t n, Bytes bytes)
{
    const MeshObject* object = worldObject(scene, n);
    return object ? bytes(std::max(object->vertexCount, 0)) : kSectionUnbounded;
}

// The one block of every object's records: each loaded object once with its
// number, and the closing -1.
template <class Bytes>
uint64_t allObjectsBlockBound(SceneContext* scene, Bytes bytes)
{
    uint64_t bound = 4;
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++)
        if (const MeshObject* object = scene->worldObjects[n]) bound += 4 + bytes(std::max(object->vertexCount, 0));
    return bound;
}

// K keys from the items for the object: false (nothing changed) when they
// do not fit.
bool readMorphKeys(PackageItems& in, MeshObject* object)
{
    in.i32();  // not used
    int64_t k = in.i32();
    int64_t nv = object->vertexCount;
    if (in.bad() || k < 0 || k > kMaxMorphKeys || uint64_t(k) * uint64_t(nv) * 12 > in.remaining()) {
        in.exhaust();
        return false;
    }
    if (object->keys) {
        for (int i = 0; i < object->keyCount; i++) delete[] object->keys[i];
        delete[] object->keys;
    }
    object->keys = k > 0 ? new KeyVertex*[size_t(k)] : nullptr;
    object->keyCapacity = int32_t(k);
    object->keyCount = int32_t(k);
    for (int64_t key = 0; key < k; key++) {
        object->keys[key] = new KeyVertex[size_t(std::max<int64_t>(nv, 1))]();
        for (int64_t v = 0; v < nv; v++) object->keys[key][v].pos = in.vec3();
    }
    for (int64_t key = 0; key < k; key++) {
        for (int64_t v = 0; v < nv; v++) object->vertices[v].pos = object->keys[key][v].pos;
        computeVertexNormalsAllFaces(object);
        for (int64_t v = 0; v < nv; v++) object->keys[key][v].normal = object->vertices[v].normal;
    }
    if (k > 0) {
        for (int64_t v = 0; v < nv; v++) object->vertices[v].pos = object->keys[0][v].pos;
        computeVertexNormalsAllFaces(object);
    }
    return true;
}

bool readWeights(PackageItems& in, MeshObject* object, int format, bool lowByte)
{
    in.i32();  // not used
    int64_t nv = object->vertexCount;
    if (in.bad() || uint64_t(nv) * 32 > in.remaining()) {
        in.exhaust();
        return false;
    }
    for (int64_t v = 0; v < nv; v++) {
        MeshVertex& vertex = object->vertices[v];
        for (int i = 0; i < 4; i++) {
            uint32_t index = uint32_t(in.i32());
            if (lowByte) index &= 0xff;
            if (format == 1) index >>= 2;
            vertex.boneIndices[i] = int16_t(uint16_t(index));
        }
        for (float& w : vertex.colour) w = in.f32();
    }
    return true;
}

// The layout of the morph-key and bone-weight sections. From world-objects
// version 3: per object its number and a block of its record, until -1.
// Before: one block of (number, record) entries, until -1 or the first record
// that names no object or does not read (the rest cannot be found).
// read(items, object, oneBlock) reads one record. A check reads the blocks
// and keeps nothing.
template <class Bytes, class ReadRecord>
void readPerObjectRecords(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                          bool* sourceEnded, Bytes bytes, const char* section, ReadRecord read)
{
    const bool checking = packageLoadChecks();
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;
    if (h.worldObjectsVersion > 2) {
        while (!raw.bad()) {
            int32_t n = raw.i32();
            if (raw.bad() || n == -1) break;
            loadBlock(block, source, raw, objectBlockBound(scene, n, bytes), section);
            PackageItems items = PackageItems::ofBlock(block);
            if (MeshObject* object = checking ? nullptr : worldObject(scene, n)) read(items, object, false);
            freeDataBlock(block);
        }
    } else {
        loadBlock(block, source, raw, allObjectsBlockBound(scene, bytes), section);
        PackageItems items = PackageItems::ofBlock(block);
        while (!checking && !items.bad()) {
            int32_t n = items.i32();
            if (items.bad() || n == -1) break;
            MeshObject* object = worldObject(scene, n);
            if (!object || !read(items, object, true)) break;
        }
        freeDataBlock(block);
    }
    if (raw.ended) *sourceEnded = true;
}

}  // namespace

void readBoneTreesSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, bool* sourceEnded)
{
    int format = h.boneTreesFormat;
    if (format < 1 || format > 10) return;
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;
    while (!raw.bad()) {
        int32_t n = raw.i32();
        if (raw.bad() || n == -1) break;
        if (format >= 6) {
            raw.i32();  // the two skeleton drawing values
            raw.i32();
        }
        if (raw.bad()) break;
        BoneTree* tree = newBoneTree();
        readBoneTree(tree, blockSourceAdapter<PackageSource>, source, kStreamVersions[format]);
        MeshObject* object = worldObject(scene, n);
        // readBoneTree's result says whether the tree was placed; a refused
        // record leaves the tree without root (and was skipped whole when its
        // size follows from its node count).
        if (!tree->root || !object) {
            deleteBoneTree(tree);
            continue;
        }
        if (scene->worldBoneTrees[n] && scene->worldBoneTrees[n] != tree) releaseWorldBoneTree(scene, n);
        scene->worldBoneTrees[n] = tree;
        object->boneTree = tree;
    }
    if (raw.ended) *sourceEnded = true;
}

void readMorphKeysSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                          bool* sourceEnded)
{
    if (!h.morphKeysPresent) return;
    // The check keeps no key: it reads the blocks.
    readPerObjectRecords(scene, source, block, h, sourceEnded, morphKeysBytes, "morph keys",
                         [](PackageItems& items, MeshObject* object, bool) { return readMorphKeys(items, object); });
}

void readLodMeshesSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                          bool* sourceEnded)
{
    if (!h.lodMeshesPresent) return;
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;
    while (!raw.bad()) {
        int32_t n = raw.i32();
        if (raw.bad() || n == -1) break;
        bool refused = false;
        CompressedBlock* record = readSectionRecord(source, raw.remaining(), kSectionUnbounded, "LOD meshes", &refused);
        if (((!record || !record->data) && raw.remaining() == 0) || refused) {
            raw.ended = true;
            compressedBlockFree(record);
            break;
        }
        MeshObject* owner =
            (n >= 0 && n < scene->addedCount && n < kSceneAddedObjects) ? scene->addedObjects[n] : nullptr;
        if (!owner || packageLoadChecks()) {
            compressedBlockFree(record);  // consumed and dropped (the check decodes no record)
            continue;
        }
        // An object listed again: its earlier job may still be decoding into
        // the mesh this entry replaces.
        if (owner->lod) waitObjectDecodeJobs(scene);
        deleteMeshObject(owner->lod);
        owner->lod = newMeshObject();
        owner->lod->drawFlags = owner->drawFlags;
        startObjectDecodeJob(scene, n, owner->lod, kDecodeLodMesh, record, flags);
    }
    waitObjectDecodeJobs(scene);
    if (raw.ended) *sourceEnded = true;
}

void readBoneWeightsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                            bool* sourceEnded)
{
    int format = h.boneWeightsFormat;
    if (format == 0) return;
    // The check keeps no weight: it reads the blocks. The records of the one
    // block keep the low byte of each bone index.
    readPerObjectRecords(scene, source, block, h, sourceEnded, weightsBytes, "bone weights",
                         [format](PackageItems& items, MeshObject* object, bool oneBlock) {
                             return readWeights(items, object, format, oneBlock);
                         });
}
