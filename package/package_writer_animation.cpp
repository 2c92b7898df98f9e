// The package writer's animation and mesh sections: the keyframes (layout
// 8), the bone trees, the extra bone nodes, the world objects' morph keys,
// the added objects' second meshes and the skin data. Each is written
// exactly as the package reader reads it back (package_keyframes.cpp,
// package_skeletons.cpp, package_nodes.cpp, object_decode.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mesh/bone_stream.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"

namespace {

constexpr int32_t kListEnd = -1;
constexpr uint8_t kKeyframesLayout = 8;
constexpr int32_t kBoneTreesLayout = 10;  // bone records of version 1007
constexpr int16_t kSkinDataLayout = 2;    // bone indices as they are (layout 1 stores them x 4)
constexpr int kMorphKeysMax = 1024;
constexpr uint8_t kKeyframeTag[4] = {'A', 'N', 'M', '\0'};

// World object n's morph keys (0 without vertices or without a key table).
int worldKeysOf(const MeshObject* o)
{
    return o && o->keys && packageVertexCount(o) > 0 ? std::clamp(o->keyCount, 0, kMorphKeysMax) : 0;
}

// The tree world object n carries now: the scene's table entry, else the
// object's own pointer.
BoneTree* currentTree(const SceneContext* scene, int n)
{
    if (BoneTree* tree = scene->worldBoneTrees[n]) return tree;
    const MeshObject* o = scene->worldObjects[n];
    return o ? o->boneTree : nullptr;
}

// The tree a save stores for world object n: the snapshot's when the scene
// took one that differs from the current tree (the placement a save stores
// is the snapshot's), else the current tree.
BoneTree* storedTree(const SceneContext* scene, int n)
{
    BoneTree* current = currentTree(scene, n);
    BoneTree* snapshot = scene->boneTreeSnapshot[n];
    return snapshot && snapshot != current ? snapshot : current;
}

bool hasNodeGraph(const SceneContext* scene, int n)
{
    return scene->worldNodeGraphs[n] && scene->worldNodeCounts[n] > 0;
}

// World objects whose vertices carry skin data: a bone tree or extra nodes.
bool hasSkin(const SceneContext* scene, int n)
{
    return scene->worldObjects[n] && (storedTree(scene, n) || hasNodeGraph(scene, n));
}

// ---- keyframes ----

void cameraKey(PackageSink& out, const SceneAnimation* a, int k)
{
    out.vec3(animationVec3At(a, a->keyEye, k));
    out.vec3(animationVec3At(a, a->keyTarget, k));
    out.vec3(animationVec3At(a, a->keyTargetOffset, k));
    out.f32(animationFloatAt(a, a->keyZoom, k));
}

void quaternion(PackageSink& out, const Quaternion& q)
{
    out.f32(q.s);
    out.f32(q.x);
    out.f32(q.y);
    out.f32(q.z);
}

// The block's content: the animation header, the 8,192 key flags, the
// object counts, the ten saved values, the camera keys and per world and
// added object its base placement and its keys.
void keyframesContent(PackageSink& out, const SceneContext* scene, const SceneAnimation* a)
{
    const int32_t last = clampedAnimationFrames(a->nbFrames);
    const int worlds = std::min(packageWorldCount(scene), kAnimationObjects);
    const int addeds = std::min(packageAddedCount(scene), kAnimationObjects);
    out.i32(a->present);
    out.i32(a->key);
    out.i32(a->tableKeys);
    out.i32(last);
    out.i32(a->speed);
    out.raw(a->keyFlags, kAnimationKeyFlags);
    out.i32(worlds);
    out.i32(addeds);
    // The saved camera (the record's values after its four counters), the
    // zoom last.
    out.vec3(a->savedEye);
    out.vec3(a->savedTarget);
    out.vec3(a->savedTargetOffset);
    out.f32(a->savedZoom);
    for (int k = 0; k <= last; k++) cameraKey(out, a, k);
    for (int n = 0; n < worlds && out.ok; n++) {
        out.vec3(a->worldBasePosition[n]);
        out.vec3(a->worldBaseRotation[n]);
        for (int k = 0; k <= last; k++) {
            out.vec3(animationVec3At(a, a->worldKeyPosition[n], k));
            out.vec3(animationVec3At(a, a->worldKeyRotation[n], k));
            out.f32(animationFloatAt(a, a->worldKeyBones[n], k));
        }
    }
    for (int n = 0; n < addeds && out.ok; n++) {
        out.vec3(a->addedBasePosition[n]);
        out.vec3(a->addedBaseRotation[n]);
        for (int k = 0; k <= last; k++) {
            out.vec3(animationVec3At(a, a->addedKeyPosition[n], k));
            out.vec3(animationVec3At(a, a->addedKeyRotation[n], k));
            quaternion(out, animationQuatAt(a, a->addedKeyOrientation[n], k));
            out.f32(animationFloatAt(a, a->addedKeyMorph[n], k));
        }
    }
}

// ---- extra bone nodes ----

// The index of a node in its graph; -1 when the graph does not hold it.
int nodeIndex(BoneNode* const* graph, int count, const BoneNode* node)
{
    if (!node) return -1;
    if (node->id >= 0 && node->id < count && graph[node->id] == node) return node->id;
    for (int k = 0; k < count; k++)
        if (graph[k] == node) return k;
    return -1;
}

// ---- second meshes ----

void secondMeshContent(PackageSink& out, const MeshObject& owner, const MeshObject& lod)
{
    const int nv = packageVertexCount(&lod), nf = packageFaceCount(&lod);
    // Second texture numbers follow when the owner's faces carry them, or
    // when the mesh's own faces hold some (the direct form stores no owner
    // flag, and they would be lost).
    bool extra = owner.bump != 0;
    for (int f = 0; f < nf && !extra; f++) extra = lod.faces[f].texture2 != 0;
    out.i32(nv);
    out.i32(nf);
    out.u8(extra ? 1 : 0);
    for (int i = 0; i < nv; i++) {
        const MeshVertex& v = lod.vertices[i];
        out.vec3(v.pos);
        out.f32(v.uv.x);
        out.f32(v.uv.y);
    }
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = lod.faces[f];
        for (int32_t index : face.v) out.i32(index);
        out.i32(face.texture);  // sign-extended
        if (extra) out.i32(face.texture2);
        out.u8(face.ref);
    }
}

// ---- skin data ----

// Per vertex its four bone indices (each as an int32) and four weights.
// identity: indices 0 and weights 1, 0, 0, 0 (the skin of a snapshot tree
// that is not the object's current one, as restoring the snapshot sets it).
void skinVertices(PackageSink& out, const MeshObject& o, bool identity)
{
    for (int v = 0; v < packageVertexCount(&o); v++) {
        const MeshVertex& vertex = o.vertices[v];
        for (int i = 0; i < 4; i++) out.i32(identity ? 0 : vertex.boneIndices[i]);
        for (int i = 0; i < 4; i++) out.f32(identity ? (i == 0 ? 1.0f : 0.0f) : vertex.colour[i]);
    }
}

bool snapshotSkin(const SceneContext* scene, int n)
{
    return !hasNodeGraph(scene, n) && storedTree(scene, n) != currentTree(scene, n);
}

void finishBlock(PackageSink& out, const PackageBytes& block, uint32_t options)
{
    if (!block.ok || !writePackageBlock(out, block, options)) out.ok = false;
}

// The framing of the morph keys and the skin data, over the world objects
// for which has(n) holds: under world version 3 per object its number and
// one block of its record (record(block, n)), the list ending in the file;
// else one block of every object's number and record, ending inside it.
template <class Has, class Record>
void writePerObjectBlocks(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options,
                          Has has, Record record)
{
    const bool perObject = h.worldObjectsVersion > 2;
    PackageBytes block;
    for (int n = 0; n < packageWorldCount(scene) && out.ok; n++) {
        if (!has(n)) continue;
        if (perObject) {
            out.i32(n);
            block.clear();
        } else {
            block.i32(n);
        }
        record(block, n);
        if (perObject) finishBlock(out, block, options);
    }
    if (perObject) {
        out.i32(kListEnd);
    } else {
        block.i32(kListEnd);
        finishBlock(out, block, options);
    }
}

}  // namespace

void fillAnimationHeaderFields(const SceneContext* scene, uint32_t options, PackageHeader* header)
{
    PackageHeader& h = *header;
    const SceneAnimation* a = scene->keyframeStore;
    // Layout 8 while the store holds an animation. Its enabled flag counts
    // as set when its low byte is: eight times a larger byte would be a
    // layout no reader knows.
    h.keyframesVersion = !(options & kWriteNoKeyframes) && a && (a->present & 0xff) ? kKeyframesLayout : 0;
    h.boneTreesFormat = 0;
    h.nodeGraphsPresent = 0;
    h.boneWeightsFormat = 0;
    h.morphKeysPresent = 0;
    h.lodMeshesPresent = 0;
    if (options & kWriteNoObjects) return;
    for (int n = 0; n < packageWorldCount(scene); n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        if (storedTree(scene, n)) h.boneTreesFormat = kBoneTreesLayout;
        if (hasNodeGraph(scene, n)) h.nodeGraphsPresent = 1;
        if (hasSkin(scene, n)) h.boneWeightsFormat = kSkinDataLayout;
        if (worldKeysOf(o) > 0) h.morphKeysPresent = 1;
    }
    for (int n = 0; n < packageAddedCount(scene); n++) {
        const MeshObject* o = scene->addedObjects[n];
        if (o && o->lod) h.lodMeshesPresent = 1;
    }
}

void writeKeyframes(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.keyframesVersion != kKeyframesLayout) return;
    out.raw(kKeyframeTag, sizeof kKeyframeTag);
    PackageBytes block;
    keyframesContent(block, scene, scene->keyframeStore);
    finishBlock(out, block, options);
}

void writeBoneTrees(PackageSink& out, SceneContext* scene, const PackageHeader& h)
{
    scene->package.boneTreeSkipped = 0;
    if (h.boneTreesFormat == 0) return;
    for (int n = 0; n < packageWorldCount(scene) && out.ok; n++) {
        if (!scene->worldObjects[n]) continue;
        BoneTree* tree = storedTree(scene, n);
        if (!tree) continue;
        if (!checkBoneTreeStorable(tree)) {
            // More than 1,536 nodes, more than 128 children, or links that do
            // not make one tree: a record the reader would refuse.
            scene->package.boneTreeSkipped = 1;
            continue;
        }
        out.i32(n);
        out.i32(0);  // the two skeleton drawing values: the reader keeps none
        out.i32(0);
        if (FILE* file = out.directFile()) {
            if (out.ok && writeBoneTreeFile(tree, file) <= 0) out.ok = false;
            continue;
        }
        // A sink in memory: the record through a buffer of its size.
        int nodes = 0;
        countTreeNodes(tree, tree->root, &nodes);
        std::vector<uint8_t> record;
        try {
            record.resize(size_t(boneRecordSize(kBoneStreamVersion, nodes)));
        } catch (...) {
            out.ok = false;
            return;
        }
        int size = storeBoneTree(tree, record.data(), record.size());
        if (size <= 0) {
            out.ok = false;
            return;
        }
        out.raw(record.data(), size_t(size));
    }
    out.i32(kListEnd);
}

// Per world object with a graph: its number, the node count as its int16
// followed by an int16 0, then per node its pivot, its child count and the
// children's node numbers.
void writeNodeGraphs(PackageSink& out, const SceneContext* scene, const PackageHeader& h)
{
    if (h.nodeGraphsPresent == 0) return;
    for (int n = 0; n < packageWorldCount(scene); n++) {
        if (!scene->worldObjects[n] || !hasNodeGraph(scene, n)) continue;
        BoneNode* const* graph = scene->worldNodeGraphs[n];
        const int count = scene->worldNodeCounts[n];
        out.i32(n);
        out.i16(int16_t(count));
        out.i16(0);
        for (int k = 0; k < count; k++) {
            const BoneNode* node = graph[k];
            int children[kBoneMaxChildren];
            int c = 0;
            const int listed = node ? std::clamp(node->childCount, 0, kBoneMaxChildren) : 0;
            for (int j = 0; j < listed; j++) {
                int index = nodeIndex(graph, count, node->children[j]);
                if (index >= 0) children[c++] = index;  // a child outside the graph has no number
            }
            out.vec3(node ? node->pivot : Vector3{0, 0, 0});
            out.i32(c);
            for (int j = 0; j < c; j++) out.i32(children[j]);
        }
    }
    out.i32(kListEnd);
}

// World objects' morph keys, per object with keys: vertex count, key count,
// the keys' positions.
void writeWorldMorphKeys(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.morphKeysPresent == 0) return;
    writePerObjectBlocks(
        out, scene, h, options, [&](int n) { return worldKeysOf(scene->worldObjects[n]) != 0; },
        [&](PackageBytes& block, int n) {
            const MeshObject* o = scene->worldObjects[n];
            const int k = worldKeysOf(o);
            const int nv = packageVertexCount(o);
            block.i32(nv);
            block.i32(k);
            for (int key = 0; key < k; key++)
                for (int v = 0; v < nv; v++) block.vec3(o->keys[key] ? o->keys[key][v].pos : o->vertices[v].pos);
        });
}

// Added objects' second meshes: per object its number and one block.
void writeSecondMeshes(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.lodMeshesPresent == 0) return;
    PackageBytes block;
    for (int n = 0; n < packageAddedCount(scene) && out.ok; n++) {
        const MeshObject* o = scene->addedObjects[n];
        if (!o || !o->lod) continue;
        out.i32(n);
        block.clear();
        secondMeshContent(block, *o, *o->lod);
        finishBlock(out, block, options);
    }
    out.i32(kListEnd);
}

// Skin data of the world objects with a bone tree or extra nodes, framed as
// the morph keys are.
void writeSkinData(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.boneWeightsFormat == 0) return;
    writePerObjectBlocks(
        out, scene, h, options, [&](int n) { return hasSkin(scene, n); },
        [&](PackageBytes& block, int n) {
            const MeshObject& o = *scene->worldObjects[n];
            block.i32(packageVertexCount(&o));
            skinVertices(block, o, snapshotSkin(scene, n));
        });
}
