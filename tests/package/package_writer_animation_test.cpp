// The package writer's animation and mesh sections: keyframes, bone trees,
// extra bone nodes, world morph keys, second meshes and skin data, and the
// link table. A scene holding all of them is written under each option
// word, walked by the independent inspector, loaded by the reader and
// written again (byte-identical); the values come back. A bone tree no
// record can hold is left out and flagged.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/bone_stream.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_keyframes.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "package_test_support.h"
#include "scene/scene_animation.h"

namespace {

using packagetest::dumpOf;
using packagetest::inspectOutput;
using packagetest::inspectStatus;
using packagetest::readFile;

// The keyframe store routine of the tests: what the engine's routine does
// with a read section, over the same record helpers.
void storeKeyframes(SceneContext* scene, PackageKeyframes* kf)
{
    SceneAnimation* a = scene ? scene->keyframeStore : nullptr;
    if (!a || kf->keys <= 0) return;
    freeAnimationKeyTables(a);
    const int32_t keys = kf->keys;
    a->nbFrames = keys - 1;
    a->tableKeys = keys;
    a->key = kf->currentKey >= 0 && kf->currentKey < keys ? kf->currentKey : 0;
    a->speed = kf->speed;
    a->present = 1;
    std::memcpy(a->keyFlags, kf->keyFlags, sizeof a->keyFlags);
    if (!kf->camera.empty() && ensureCameraKeyTables(a))
        for (int32_t k = 0; k < keys; ++k) {
            a->keyEye[k] = kf->camera[size_t(k)].eye;
            a->keyTarget[k] = kf->camera[size_t(k)].target;
            a->keyTargetOffset[k] = kf->camera[size_t(k)].offset;
            a->keyZoom[k] = kf->camera[size_t(k)].zoom;
        }
    for (size_t i = 0; i < kf->world.size() && i < size_t(kAnimationObjects); ++i) {
        const KeyframeObjectKeys& e = kf->world[i];
        a->worldBasePosition[i] = e.basePosition;
        a->worldBaseRotation[i] = e.baseRotation;
        if (!ensureWorldKeyTables(a, int(i))) continue;
        for (int32_t k = 0; k < keys; ++k) {
            a->worldKeyPosition[i][k] = e.position[size_t(k)];
            a->worldKeyRotation[i][k] = e.rotation[size_t(k)];
            a->worldKeyBones[i][k] = e.value[size_t(k)];
        }
    }
    for (size_t i = 0; i < kf->added.size() && i < size_t(kAnimationObjects); ++i) {
        const KeyframeObjectKeys& e = kf->added[i];
        a->addedBasePosition[i] = e.basePosition;
        a->addedBaseRotation[i] = e.baseRotation;
        if (!ensureAddedKeyTables(a, int(i))) continue;
        for (int32_t k = 0; k < keys; ++k) {
            a->addedKeyPosition[i][k] = e.position[size_t(k)];
            a->addedKeyRotation[i][k] = e.rotation[size_t(k)];
            a->addedKeyOrientation[i][k] = e.orientation[size_t(k)];
            a->addedKeyMorph[i][k] = e.value[size_t(k)];
        }
    }
}

struct AnimationDeleter {
    void operator()(SceneAnimation* a) const
    {
        freeAnimationKeyTables(a);
        delete a;
    }
};
using AnimationPtr = std::unique_ptr<SceneAnimation, AnimationDeleter>;

// A scene with its own keyframe store.
struct Scene {
    packagetest::LoadedScenePtr context = packagetest::makeLoadedScene();
    AnimationPtr animation{new SceneAnimation};
    Scene()
    {
        SceneAnimation_construct(animation.get());
        context->keyframeStore = animation.get();
    }
    SceneContext* operator->() const { return context.get(); }
    SceneContext* get() const { return context.get(); }
};

MeshObject* makeObject(const char* name, int vertices, int faces, int kind)
{
    MeshObject* o = newMeshObject();
    std::snprintf(o->name, sizeof o->name, "%s", name);
    MeshObject_allocate(o, vertices, faces);
    o->kind = kind;
    for (int i = 0; i < vertices; i++) {
        // Multiples of 1/4 on bounds 0 to 1: the quantised forms store them within 1e-4.
        o->vertices[i].pos = {float(i % 5) * 0.25f, float((i / 5) % 5) * 0.25f, float(i % 2)};
        o->vertices[i].uv = {float(i % 3) * 0.5f, float(i % 2)};
    }
    for (int f = 0; f < faces; f++) {
        MeshFace& face = o->faces[f];
        face.v[0] = f % vertices;
        face.v[1] = (f + 1) % vertices;
        face.v[2] = (f + 2) % vertices;
        face.texture = int16_t(f % 5);
        face.ref = uint8_t(f % 3);
    }
    return o;
}

// A tree of n nodes: node i hangs from (i - 1) / 3, with a name, a pivot
// and keys 0 to 2.
BoneTree* makeTree(int n)
{
    BoneTree* tree = newBoneTree();
    std::vector<BoneNode*> nodes(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        BoneNode* parent = i == 0 ? nullptr : nodes[size_t((i - 1) / 3)];
        BoneNode* node = newBoneNode(parent, i);
        nodes[size_t(i)] = node;
        if (parent) addBoneChild(parent, node);
        std::snprintf(node->name, sizeof node->name, "bone%d", i);
        node->pivot = {float(i), 0.5f, -float(i) * 0.25f};
        for (int k = 0; k < 3; k++) setBoneKeyEulers(node, k, {float(k * 10 + i), 0.0f, 1.0f});
        setBoneKeyTranslate(node, 2, {0.0f, float(i), 0.0f});
    }
    tree->root = nodes[0];
    allocateTreeMatrices(tree, n);
    tree->placed = 1;
    tree->placePosition = {1.0f, 2.0f, 3.0f};
    return tree;
}

void setSkin(MeshObject* o, int bones)
{
    for (int v = 0; v < o->vertexCount; v++) {
        MeshVertex& vertex = o->vertices[v];
        for (int i = 0; i < 4; i++) vertex.boneIndices[i] = int16_t((v + i) % bones);
        vertex.colour[0] = 0.5f;
        vertex.colour[1] = 0.25f;
        vertex.colour[2] = 0.125f;
        vertex.colour[3] = 0.125f;
    }
}

void setGraph(SceneContext* scene, int wo, int n)
{
    BoneNode** graph = new BoneNode*[size_t(n)]();
    for (int k = 0; k < n; k++) {
        graph[k] = newBoneNode(nullptr, k);
        graph[k]->pivot = {float(wo), float(k), 0.5f};
    }
    for (int k = 1; k < n; k++) addBoneChild(graph[0], graph[k]);
    if (n > 2) addBoneChild(graph[1], graph[n - 1]);
    scene->worldNodeGraphs[wo] = graph;
    scene->worldNodeCounts[wo] = int16_t(n);
}

void setMorphKeys(MeshObject* o, int keys)
{
    o->keys = new KeyVertex*[size_t(keys)];
    o->keyCapacity = o->keyCount = keys;
    for (int k = 0; k < keys; k++) {
        o->keys[k] = new KeyVertex[size_t(o->vertexCount)]();
        for (int v = 0; v < o->vertexCount; v++)
            o->keys[k][v].pos = {o->vertices[v].pos.x, o->vertices[v].pos.y + 0.5f * float(k), float(v) * 0.125f};
    }
    // The reader leaves the vertices at key 0.
    for (int v = 0; v < o->vertexCount; v++) o->vertices[v].pos = o->keys[0][v].pos;
}

constexpr int kLastKey = 3;

void fillKeyframes(SceneAnimation* a)
{
    a->present = 1;
    a->nbFrames = kLastKey;
    a->key = 2;
    a->speed = 12;
    a->tableKeys = kLastKey + 1;
    a->keyFlags[1] = 1;
    a->keyFlags[kLastKey] = 7;
    ASSERT_TRUE(ensureCameraKeyTables(a));
    ASSERT_TRUE(ensureWorldKeyTables(a, 0));
    ASSERT_TRUE(ensureAddedKeyTables(a, 1));
    for (int k = 0; k <= kLastKey; k++) {
        a->keyEye[k] = {float(k), 1.0f, 2.0f};
        a->keyTarget[k] = {0.0f, float(k), 0.0f};
        a->keyTargetOffset[k] = {0.0f, 0.0f, float(-k)};
        a->keyZoom[k] = 5.0f + float(k);
        a->worldKeyPosition[0][k] = {float(k) * 0.5f, 0.0f, 0.0f};
        a->worldKeyRotation[0][k] = {0.0f, float(k) * 10.0f, 0.0f};
        a->worldKeyBones[0][k] = float(k) * 0.25f;
        a->addedKeyPosition[1][k] = {0.0f, 0.0f, float(k)};
        a->addedKeyRotation[1][k] = {float(k), 0.0f, 0.0f};
        a->addedKeyOrientation[1][k] = {1.0f, 0.0f, float(k) * 0.125f, 0.0f};
        a->addedKeyMorph[1][k] = float(k) * 1.5f;
    }
    a->worldBasePosition[2] = {4.0f, 5.0f, 6.0f};
    a->addedBaseRotation[0] = {0.0f, 45.0f, 0.0f};
}

// World 0 a skinned body with a bone tree, world 1 a rig with extra nodes,
// world 2 a wave with morph keys and extra nodes (so that two graphs lie
// side by side), world 3 plain; added 0 a chair with a second mesh and
// second texture numbers, added 1 plain; two link records; the keyframes.
void fillScene(SceneContext* s, SceneAnimation* a)
{
    MeshObject* body = makeObject("BODY", 10, 8, kMeshKindPlain);
    setSkin(body, 5);
    s->worldObjects[0] = body;
    s->worldBoneTrees[0] = body->boneTree = makeTree(5);
    MeshObject* rig = makeObject("RIG", 6, 4, kMeshKindPlain);
    setSkin(rig, 3);
    s->worldObjects[1] = rig;
    setGraph(s, 1, 3);
    MeshObject* wave = makeObject("WAVE", 9, 6, kMeshKindPlain);
    setMorphKeys(wave, 3);
    setSkin(wave, 2);
    s->worldObjects[2] = wave;
    setGraph(s, 2, 2);
    s->worldObjects[3] = makeObject("FLOOR", 4, 2, kMeshKindExterior);
    s->worldCount = 4;
    MeshObject* chair = makeObject("CHAIR", 8, 6, kMeshKindPlain);
    chair->bump = 1;
    for (int f = 0; f < 6; f++) chair->faces[f].texture2 = int16_t(f + 2);
    MeshObject* lod = makeObject("CHAIR LOD", 5, 3, kMeshKindPlain);
    for (int f = 0; f < 3; f++) lod->faces[f].texture2 = int16_t(9 - f);
    chair->lod = lod;
    s->addedObjects[0] = chair;
    s->addedObjects[1] = makeObject("LAMP", 4, 2, kMeshKindPlain);
    s->addedCount = 2;
    s->objectLinkCount = 2;
    s->objectLinks[0].key = 1;
    s->objectLinks[0].kind = 1;
    s->objectLinks[0].linkCount = 2;
    s->objectLinks[0].linked[0] = 2;
    s->objectLinks[0].linked[1] = 3;
    s->objectLinks[0].positions[1] = {1.0f, 2.0f, 3.0f};
    s->objectLinks[1].key = 0;
    s->objectLinks[1].kind = 0;
    s->objectLinks[1].linkCount = 1;
    s->objectLinks[1].linked[0] = 1;
    fillKeyframes(a);
}

class PackageAnimation : public ::testing::Test {
protected:
    void SetUp() override
    {
        packagetest::resetProcessValues();
        setKeyframeStoreRoutine(storeKeyframes);
        dir = packagetest::makeTestFolder("kru_writer_animation_");
        setObjectDecodeWorkers(2);
    }
    void TearDown() override
    {
        setKeyframeStoreRoutine(nullptr);
        std::system(("rm -rf \"" + dir + "\"").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool write(SceneContext* s, const std::string& name, uint32_t options)
    {
        return writeScenePackage(s, path(name).c_str(), 0, 0, 0, options);
    }

    std::string dir;
};

class PackageAnimationForms : public PackageAnimation, public ::testing::WithParamInterface<uint32_t> {};

std::string optionsName(const ::testing::TestParamInfo<uint32_t>& info)
{
    char name[32];
    std::snprintf(name, sizeof name, "options_0x%x", unsigned(info.param));
    return name;
}

// objects: the package holds the objects, so their key tables are kept
// (the closing passes drop those of slots past the object counts).
void expectKeyframes(const SceneAnimation* a, bool objects = true)
{
    EXPECT_EQ(a->present, 1);
    ASSERT_EQ(a->nbFrames, kLastKey);
    EXPECT_EQ(a->key, 2);
    EXPECT_EQ(a->speed, 12);
    EXPECT_EQ(a->keyFlags[1], 1);
    EXPECT_EQ(a->keyFlags[kLastKey], 7);
    EXPECT_EQ(a->keyFlags[0], 0);
    ASSERT_NE(a->keyZoom, nullptr);
    for (int k = 0; k <= kLastKey; k++) {
        EXPECT_EQ(a->keyEye[k].x, float(k));
        EXPECT_EQ(a->keyTargetOffset[k].z, float(-k));
        EXPECT_EQ(a->keyZoom[k], 5.0f + float(k));
    }
    if (!objects) {
        EXPECT_EQ(a->worldKeyBones[0], nullptr);
        EXPECT_EQ(a->addedKeyOrientation[1], nullptr);
        return;
    }
    ASSERT_NE(a->worldKeyBones[0], nullptr);
    ASSERT_NE(a->addedKeyOrientation[1], nullptr);
    for (int k = 0; k <= kLastKey; k++) {
        EXPECT_EQ(a->worldKeyPosition[0][k].x, float(k) * 0.5f);
        EXPECT_EQ(a->worldKeyRotation[0][k].y, float(k) * 10.0f);
        EXPECT_EQ(a->worldKeyBones[0][k], float(k) * 0.25f);
        EXPECT_EQ(a->addedKeyPosition[1][k].z, float(k));
        EXPECT_EQ(a->addedKeyOrientation[1][k].s, 1.0f);
        EXPECT_EQ(a->addedKeyOrientation[1][k].y, float(k) * 0.125f);
        EXPECT_EQ(a->addedKeyMorph[1][k], float(k) * 1.5f);
    }
    EXPECT_EQ(a->worldBasePosition[2].y, 5.0f);
    EXPECT_EQ(a->addedBaseRotation[0].y, 45.0f);
}

// The loaded scene against the source: every section's values.
void expectSections(const SceneContext* src, const SceneContext* got, uint32_t options)
{
    ASSERT_EQ(got->worldCount, 4);
    ASSERT_EQ(got->addedCount, 2);
    // Bone tree: nodes, names, pivots, keys and placement.
    BoneTree* tree = got->worldBoneTrees[0];
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(got->worldObjects[0]->boneTree, tree);
    int nodes = 0;
    countTreeNodes(tree, tree->root, &nodes);
    EXPECT_EQ(nodes, 5);
    std::vector<BoneNode*> byId = listTreeNodesById(tree);
    ASSERT_EQ(byId.size(), 5u);
    EXPECT_STREQ(byId[4]->name, "bone4");
    EXPECT_EQ(byId[4]->parent, byId[1]);
    EXPECT_EQ(byId[3]->pivot.z, -0.75f);
    EXPECT_EQ(boneKeyEulers(byId[2], 1).x, 12.0f);
    EXPECT_EQ(boneKeyTranslate(byId[3], 2).y, 3.0f);
    EXPECT_EQ(tree->placed, 1);
    EXPECT_EQ(tree->placePosition.z, 3.0f);
    EXPECT_EQ(got->worldBoneTrees[1], nullptr);
    // Skin data: the per-object form keeps every index; the one-block form
    // keeps their low bytes, which these are.
    for (int wo : {0, 1, 2}) {
        const MeshObject* a = src->worldObjects[wo];
        const MeshObject* b = got->worldObjects[wo];
        for (int v = 0; v < a->vertexCount; v++) {
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(b->vertices[v].boneIndices[i], a->vertices[v].boneIndices[i]) << wo << " " << v;
            for (int i = 0; i < 4; i++) EXPECT_EQ(b->vertices[v].colour[i], a->vertices[v].colour[i]);
        }
    }
    // Extra nodes: both graphs with their own counts, pivots and children.
    ASSERT_EQ(got->worldNodeCounts[1], 3);
    ASSERT_EQ(got->worldNodeCounts[2], 2);
    BoneNode* const* graph = got->worldNodeGraphs[1];
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph[2]->pivot.y, 2.0f);
    ASSERT_EQ(graph[0]->childCount, 2);
    EXPECT_EQ(graph[0]->children[1], graph[2]);
    ASSERT_EQ(graph[1]->childCount, 1);
    EXPECT_EQ(graph[1]->children[0], graph[2]);
    EXPECT_EQ(got->worldNodeGraphs[2][1]->pivot.x, 2.0f);
    // World morph keys: full vectors in every form.
    const MeshObject* wave = got->worldObjects[2];
    ASSERT_EQ(wave->keyCount, 3);
    for (int k = 0; k < 3; k++)
        for (int v = 0; v < 9; v++) {
            EXPECT_EQ(wave->keys[k][v].pos.y, src->worldObjects[2]->keys[k][v].pos.y);
            EXPECT_EQ(wave->keys[k][v].pos.z, float(v) * 0.125f);
        }
    // Second mesh: vertices, faces and (with the owner's flag) second textures.
    const MeshObject* lod = got->addedObjects[0]->lod;
    ASSERT_NE(lod, nullptr);
    const MeshObject* lodSrc = src->addedObjects[0]->lod;
    ASSERT_EQ(lod->vertexCount, 5);
    ASSERT_EQ(lod->faceCount, 3);
    for (int v = 0; v < 5; v++) {
        EXPECT_EQ(lod->vertices[v].pos.x, lodSrc->vertices[v].pos.x);
        EXPECT_EQ(lod->vertices[v].uv.x, lodSrc->vertices[v].uv.x);
    }
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ(lod->faces[f].v[2], lodSrc->faces[f].v[2]);
        EXPECT_EQ(lod->faces[f].texture, lodSrc->faces[f].texture);
        EXPECT_EQ(lod->faces[f].ref, lodSrc->faces[f].ref);
        EXPECT_EQ(lod->faces[f].texture2, 9 - f);
    }
    EXPECT_EQ(got->addedObjects[1]->lod, nullptr);
    // Links.
    ASSERT_EQ(got->objectLinkCount, 2);
    EXPECT_EQ(got->objectLinks[0].linkCount, 2);
    EXPECT_EQ(got->objectLinks[0].linked[1], 3);
    EXPECT_EQ(got->objectLinks[0].positions[1].y, 2.0f);
    EXPECT_EQ(got->objectLinks[0].kind, 1);
    // Keyframes.
    if (!(options & kWriteNoKeyframes)) expectKeyframes(got->keyframeStore);
}

// Written, walked, loaded, written again: every section comes back, the
// second and third files are byte-identical and the loads dump the same.
TEST_P(PackageAnimationForms, RoundTrip)
{
    const uint32_t options = GetParam();
    Scene source;
    fillScene(source.get(), source.animation.get());
    ASSERT_TRUE(write(source.get(), "a.pak", options));
    EXPECT_EQ(source->header[337], (options & kWriteNoKeyframes) ? 0 : 8);
    EXPECT_EQ(source->header[296], 10);
    EXPECT_EQ(source->header[308], 1);
    EXPECT_EQ(source->header[312], 2);
    EXPECT_EQ(source->header[314], 1);
    EXPECT_EQ(source->header[344], 1);
    EXPECT_EQ(source->package.boneTreeSkipped, 0);
    EXPECT_EQ(inspectStatus(path("a.pak")), 0) << inspectOutput(path("a.pak"));

    Scene first;
    ASSERT_EQ(loadScenePackage(first.get(), path("a.pak").c_str(), 0), 0);
    expectSections(source.get(), first.get(), options);
    const KeyframesLoadReport& report = lastKeyframesLoadReport();
    if (!(options & kWriteNoKeyframes)) {
        EXPECT_EQ(report.version, 8);
        EXPECT_EQ(report.cameraKeys, kLastKey + 1);
        EXPECT_EQ(report.worldEntries, 4);
        EXPECT_EQ(report.addedEntries, 2);
        EXPECT_TRUE(report.complete);
    } else {
        EXPECT_EQ(report.version, 0);
    }

    ASSERT_TRUE(write(first.get(), "b.pak", options));
    Scene second;
    ASSERT_EQ(loadScenePackage(second.get(), path("b.pak").c_str(), 0), 0);
    expectSections(source.get(), second.get(), options);
    ASSERT_TRUE(write(second.get(), "c.pak", options));
    EXPECT_EQ(readFile(path("b.pak")), readFile(path("c.pak")));
    // The exact forms give the source's file back (the direct one loses
    // its face tags, the quantised ones round the positions).
    if (!(options & (kWriteDirectObjects | kWritePack16 | kWritePack32))) {
        EXPECT_EQ(readFile(path("a.pak")), readFile(path("b.pak")));
    }
    EXPECT_EQ(dumpOf(first.get()), dumpOf(second.get()));
    EXPECT_NE(dumpOf(first.get()).find("bone tree nodes=5 placed=1"), std::string::npos);
    EXPECT_EQ(inspectStatus(path("c.pak")), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, PackageAnimationForms,
                         ::testing::Values(0x0u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u, 0x800u, 0x1000u, 0x1100u, 0x1040u,
                                           0x4u),
                         optionsName);

// What the inspector reads of the sections: entries and counts.
TEST_F(PackageAnimation, InspectorListsTheSections)
{
    Scene source;
    fillScene(source.get(), source.animation.get());
    ASSERT_TRUE(write(source.get(), "a.pak", 0x2));
    const std::string out = inspectOutput(path("a.pak"));
    for (const char* line :
         {"keyframes enabled=1 key=2 lastKey=3 speed=12 world=4 added=2", "bone tree 0 nodes=5 placed=1",
          "bone trees 1", "node graph 1 nodes=3 children=3", "node graph 2 nodes=2 children=1", "morph keys 2 keys=3",
          "second mesh 0 vertices=5 faces=3", "skin 0 vertices=10", "skin 1 vertices=6", "skin 2 vertices=9",
          "skin-data 3"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// A store without an animation writes no keyframes; option 0x1 writes the
// keyframes but none of the object sections (a load then keeps the camera
// keys and drops the keys of objects it does not hold).
TEST_F(PackageAnimation, KeyframesFollowTheEnabledFlag)
{
    Scene source;
    fillScene(source.get(), source.animation.get());
    source.animation->present = 0;
    ASSERT_TRUE(write(source.get(), "off.pak", 0x2));
    EXPECT_EQ(source->header[337], 0);
    EXPECT_EQ(inspectStatus(path("off.pak")), 0);
    // An enabled flag other than 1 still gives layout 8, never a layout no reader knows.
    source.animation->present = 2;
    ASSERT_TRUE(write(source.get(), "two.pak", 0x2));
    EXPECT_EQ(source->header[337], 8);
    source.animation->present = 1;
    ASSERT_TRUE(write(source.get(), "script.pak", 0x3));
    EXPECT_EQ(source->header[337], 8);
    for (int offset : {296, 308, 344}) EXPECT_EQ(source->header[offset], 0) << offset;
    EXPECT_EQ(source->header[312], 0);
    EXPECT_EQ(source->header[314], 0);
    EXPECT_EQ(inspectStatus(path("script.pak")), 0);
    Scene back;
    ASSERT_EQ(loadScenePackage(back.get(), path("script.pak").c_str(), 0), 0);
    expectKeyframes(back->keyframeStore, false);
    EXPECT_EQ(back->worldCount, 0);
}

// The link table: n target indices, then 2n zero bytes (never what lies in
// the record's array past its targets), then n vectors.
TEST_F(PackageAnimation, LinkTableWritesZerosAfterTheTargets)
{
    Scene source;
    SceneContext* s = source.get();
    s->objectLinkCount = 1;
    ObjectLink& link = s->objectLinks[0];
    link.key = 5;
    link.kind = 1;
    link.linkCount = 3;
    for (int k = 0; k < kObjectLinkCapacity; k++) link.linked[k] = int16_t(100 + k);
    link.positions[2] = {7.0f, 8.0f, 9.0f};
    ASSERT_TRUE(write(s, "links.pak", 0x3));
    std::vector<uint8_t> bytes = readFile(path("links.pak"));
    ASSERT_EQ(source->header[338], 0);  // no script: the links follow the render bytes
    size_t at = 360 + 8192;
    ASSERT_GT(bytes.size(), at + 4 + 8 + 12 + 36);
    auto i16 = [&](size_t p) { return int16_t(uint16_t(bytes[p] | bytes[p + 1] << 8)); };
    int32_t count;
    std::memcpy(&count, &bytes[at], 4);
    EXPECT_EQ(count, 1);
    at += 4;
    EXPECT_EQ(i16(at), 5);
    EXPECT_EQ(i16(at + 2), 0);
    EXPECT_EQ(i16(at + 4), 3);
    EXPECT_EQ(i16(at + 6), 1);
    at += 8;
    for (int k = 0; k < 3; k++) EXPECT_EQ(i16(at + 2 * size_t(k)), 100 + k);
    for (int k = 0; k < 6; k++) EXPECT_EQ(bytes[at + 6 + size_t(k)], 0) << k;
    float z;
    std::memcpy(&z, &bytes[at + 12 + 24 + 8], 4);
    EXPECT_EQ(z, 9.0f);
}

// A tree of 1,537 nodes has no record that reads back: it is left out and
// flagged, the other trees and every skin are still written.
TEST_F(PackageAnimation, OversizedBoneTreeIsSkippedAndFlagged)
{
    Scene source;
    SceneContext* s = source.get();
    MeshObject* giant = makeObject("GIANT", 6, 4, kMeshKindPlain);
    setSkin(giant, 4);
    s->worldObjects[0] = giant;
    s->worldBoneTrees[0] = giant->boneTree = makeTree(kBoneStreamMaxNodes + 1);
    MeshObject* small = makeObject("SMALL", 5, 3, kMeshKindPlain);
    setSkin(small, 2);
    s->worldObjects[1] = small;
    s->worldBoneTrees[1] = small->boneTree = makeTree(2);
    s->worldCount = 2;
    ASSERT_TRUE(write(s, "giant.pak", 0x2));
    EXPECT_EQ(s->package.boneTreeSkipped, 1);
    EXPECT_NE(s->worldBoneTrees[0], nullptr);  // the live scene keeps it
    const std::string out = inspectOutput(path("giant.pak"));
    EXPECT_EQ(inspectStatus(path("giant.pak")), 0) << out;
    EXPECT_NE(out.find("bone trees 1"), std::string::npos) << out;
    EXPECT_NE(out.find("skin 0 vertices=6"), std::string::npos) << out;
    Scene back;
    ASSERT_EQ(loadScenePackage(back.get(), path("giant.pak").c_str(), 0), 0);
    EXPECT_EQ(back->worldBoneTrees[0], nullptr);
    ASSERT_NE(back->worldBoneTrees[1], nullptr);
    EXPECT_EQ(back->worldObjects[0]->vertices[5].boneIndices[1], giant->vertices[5].boneIndices[1]);
    // A save with every tree storable clears the flag.
    deleteBoneTree(s->worldBoneTrees[0]);
    s->worldBoneTrees[0] = giant->boneTree = nullptr;
    ASSERT_TRUE(write(s, "small.pak", 0x2));
    EXPECT_EQ(s->package.boneTreeSkipped, 0);
}

// The bone-tree section written into memory (through the record store) is
// the section the file holds (written by the file writer).
TEST_F(PackageAnimation, BoneTreesInMemoryEqualTheFileSection)
{
    Scene source;
    fillScene(source.get(), source.animation.get());
    source->worldBoneTrees[3] = source->worldObjects[3]->boneTree = makeTree(2);
    ASSERT_TRUE(write(source.get(), "a.pak", 0x2));
    const std::string out = inspectOutput(path("a.pak"));
    size_t at = out.find("section bone-trees offset=");
    ASSERT_NE(at, std::string::npos) << out;
    long offset = 0, size = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "section bone-trees offset=%ld size=%ld", &offset, &size), 2);
    std::vector<uint8_t> file = readFile(path("a.pak"));
    ASSERT_LE(size_t(offset + size), file.size());
    PackageHeader h{};
    packageHeaderFromBytes(&h, source->header);
    PackageBytes memory;
    writeBoneTrees(memory, source.get(), h);
    ASSERT_TRUE(memory.ok);
    EXPECT_EQ(memory.bytes, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + size));
    EXPECT_NE(out.find("bone trees 2"), std::string::npos);
}

// A snapshot tree that differs from the current one is what a save stores,
// with the skin the snapshot restores (indices 0, weights 1, 0, 0, 0).
TEST_F(PackageAnimation, SnapshotTreeIsStored)
{
    for (uint32_t options : {0x2u, 0x102u}) {
        SCOPED_TRACE(options);
        Scene source;
        SceneContext* s = source.get();
        MeshObject* body = makeObject("BODY", 6, 4, kMeshKindPlain);
        setSkin(body, 3);
        s->worldObjects[0] = body;
        s->worldBoneTrees[0] = body->boneTree = makeTree(3);
        BoneTree* snapshot = makeTree(7);
        s->boneTreeSnapshot[0] = snapshot;
        s->worldCount = 1;
        ASSERT_TRUE(write(s, "snap.pak", options));
        EXPECT_EQ(inspectStatus(path("snap.pak")), 0);
        Scene back;
        ASSERT_EQ(loadScenePackage(back.get(), path("snap.pak").c_str(), 0), 0);
        ASSERT_NE(back->worldBoneTrees[0], nullptr);
        int nodes = 0;
        countTreeNodes(back->worldBoneTrees[0], back->worldBoneTrees[0]->root, &nodes);
        EXPECT_EQ(nodes, 7);
        const MeshVertex& v = back->worldObjects[0]->vertices[4];
        for (int i = 0; i < 4; i++) EXPECT_EQ(v.boneIndices[i], 0);
        EXPECT_EQ(v.colour[0], 1.0f);
        EXPECT_EQ(v.colour[1], 0.0f);
        s->boneTreeSnapshot[0] = nullptr;
        deleteBoneTree(snapshot);
    }
}

// Packages of the independent Python writer: loaded, written, loaded and
// written again, byte-identical, every written file walked by the
// inspector; what the sections held comes back.
TEST_F(PackageAnimation, PackagesOfTheOtherWriterRoundTrip)
{
    for (const char* kind : {"keyframes_6", "keyframes_8", "skeletons_blocks", "skeletons_one_block",
                             "skeletons_weights_1", "node_graphs", "node_graphs_big"}) {
        SCOPED_TRACE(kind);
        Scene source;
        ASSERT_NE(packagetest::loadFixture(source.get(), kind), kPackageLoadFailed);
        ASSERT_TRUE(write(source.get(), "a.pak", 0));
        EXPECT_EQ(inspectStatus(path("a.pak")), 0) << inspectOutput(path("a.pak"));
        Scene first;
        ASSERT_NE(loadScenePackage(first.get(), path("a.pak").c_str(), 0), kPackageLoadFailed);
        ASSERT_TRUE(write(first.get(), "b.pak", 0));
        EXPECT_EQ(readFile(path("a.pak")), readFile(path("b.pak")));
        Scene second;
        ASSERT_NE(loadScenePackage(second.get(), path("b.pak").c_str(), 0), kPackageLoadFailed);
        EXPECT_EQ(dumpOf(first.get()), dumpOf(second.get()));
        // The sections' values.
        const SceneAnimation* from = source->keyframeStore;
        const SceneAnimation* got = second->keyframeStore;
        EXPECT_EQ(got->present, from->present);
        EXPECT_EQ(got->nbFrames, from->nbFrames);
        EXPECT_EQ(got->speed, from->speed);
        if (from->keyEye && got->keyEye) {
            EXPECT_EQ(got->keyEye[from->nbFrames].x, from->keyEye[from->nbFrames].x);
        }
        EXPECT_EQ(std::memcmp(got->keyFlags, from->keyFlags, sizeof got->keyFlags), 0);
        EXPECT_EQ(second->worldCount, source->worldCount);
        for (int n = 0; n < source->worldCount; n++) {
            EXPECT_EQ(second->worldNodeCounts[n], source->worldNodeCounts[n]) << n;
            const MeshObject* a = source->worldObjects[n];
            const MeshObject* b = second->worldObjects[n];
            ASSERT_EQ(b->keyCount, a->keyCount);
            for (int k = 0; k < a->keyCount; k++)
                EXPECT_EQ(b->keys[k][a->vertexCount - 1].pos.z, a->keys[k][a->vertexCount - 1].pos.z);
        }
        for (int n = 0; n < source->addedCount; n++) {
            const MeshObject* a = source->addedObjects[n]->lod;
            const MeshObject* b = second->addedObjects[n]->lod;
            ASSERT_EQ(b != nullptr, a != nullptr) << n;
            if (!a) continue;
            ASSERT_EQ(b->faceCount, a->faceCount);
            EXPECT_EQ(b->faces[0].texture2, a->faces[0].texture2);
            EXPECT_EQ(b->vertices[1].pos.x, a->vertices[1].pos.x);
        }
    }
}

}  // namespace
