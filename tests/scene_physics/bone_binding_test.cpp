// Binding props to another object's bone tree: nearest-vertex skin with and
// without the facing test and the box, the placed form, one-bone binding
// with a clamped bone, the refusals, and the shared tree that the prop
// never frees.
#include "scene_physics/bone_binding.h"

#include <gtest/gtest.h>

#include <vector>

#include "../mesh/bone_fixtures.h"
#include "../mesh/mesh_fixtures.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

constexpr int kSkinned = 0;
constexpr int kProp = 1;

// A chain of n bones along x, bone i at x = i.
BoneTree* chainTree(int n)
{
    std::vector<int> parents;
    std::vector<Vector3> pivots;
    for (int i = 0; i < n; i++) {
        parents.push_back(i - 1);
        pivots.push_back({float(i), 0.0f, 0.0f});
    }
    return meshtest::makeBoneTree(parents, pivots);
}

struct BindingTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        // The skinned object: four vertices along x, vertex i on bones (i, i + 1).
        meshtest::ObjectPtr skinned = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {});
        for (int i = 0; i < 4; i++) {
            MeshVertex& v = skinned->vertices[i];
            v.boneIndices[0] = int16_t(i);
            v.boneIndices[1] = int16_t(i + 1);
            v.boneIndices[2] = v.boneIndices[3] = 0;
            v.colour[0] = 0.6f;
            v.colour[1] = 0.4f;
            v.colour[2] = v.colour[3] = 0.0f;
        }
        ASSERT_EQ(appendSceneWorldObject(scene.get(), skinned.release()), kSkinned);
        scene->worldBoneTrees[kSkinned] = chainTree(3);
    }
    void TearDown() override
    {
        for (int i = 0; i < scene->worldCount; i++) {
            releaseWorldBoneTree(scene.get(), i);
            deleteMeshObject(scene->worldObjects[i]);
        }
    }
    // The prop: the given vertices with the given normal, a one-node tree.
    MeshObject* prop(const std::vector<Vector3>& positions, Vector3 normal = {0, 1, 0})
    {
        meshtest::ObjectPtr p = meshtest::makeObject(positions, {});
        for (int i = 0; i < p->vertexCount; i++) p->vertices[i].normal = normal;
        MeshObject* raw = p.get();
        EXPECT_EQ(appendSceneWorldObject(scene.get(), p.release()), kProp);
        scene->worldBoneTrees[kProp] = chainTree(1);
        return raw;
    }
    static void expectSkin(const MeshVertex& v, int a, int b, float wa, float wb)
    {
        EXPECT_EQ(v.boneIndices[0], a);
        EXPECT_EQ(v.boneIndices[1], b);
        EXPECT_FLOAT_EQ(v.colour[0], wa);
        EXPECT_FLOAT_EQ(v.colour[1], wb);
    }
};

TEST_F(BindingTest, NearestVertexGivesItsSkinAndTheTreeIsShared)
{
    MeshObject* p = prop({{0.9f, 0.1f, 0.0f}, {2.2f, 0.1f, 0.0f}, {400.0f, 0.0f, 0.0f}});
    ASSERT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, true, true), 0);
    expectSkin(p->vertices[0], 1, 2, 0.6f, 0.4f);
    expectSkin(p->vertices[1], 2, 3, 0.6f, 0.4f);
    expectSkin(p->vertices[2], 0, 0, 1.0f, 0.0f);  // beyond the start distance: bone 0
    EXPECT_EQ(scene->worldBoneTrees[kProp], scene->worldBoneTrees[kSkinned]);
    EXPECT_EQ(scene->worldBoneTreeShared[kProp], 1);
    // Once shared, the prop's tree has three nodes: a second binding does nothing.
    EXPECT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, true, true), -1);
}

TEST_F(BindingTest, FacingTestTakesOnlyVerticesBehindTheSurface)
{
    // Kind 0: a vertex qualifies when (p - V) . n > 0.
    MeshObject* p = prop({{0.9f, 0.1f, 0.0f}}, {0.0f, -1.0f, 0.0f});
    ASSERT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, true, false), 0);
    expectSkin(p->vertices[0], 0, 0, 1.0f, 0.0f);
}

TEST_F(BindingTest, FacingTestKeepsTheNearestBehind)
{
    MeshObject* p = prop({{0.9f, 0.1f, 0.0f}}, {0.0f, 1.0f, 0.0f});
    ASSERT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, true, false), 0);
    expectSkin(p->vertices[0], 1, 2, 0.6f, 0.4f);
}

TEST_F(BindingTest, WithoutFullOnlyVerticesInsideTheBoxCount)
{
    // The box x 0.5..2.5: vertex 0 (x = 0) is out, though nearest to the first corner.
    MeshObject* p = prop({{0.5f, -0.5f, -0.5f}, {2.5f, 0.5f, 0.5f}, {0.4f, 0.0f, 0.0f}});
    ASSERT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, false, true), 0);
    expectSkin(p->vertices[0], 1, 2, 0.6f, 0.4f);
    expectSkin(p->vertices[1], 2, 3, 0.6f, 0.4f);
    expectSkin(p->vertices[2], 1, 2, 0.6f, 0.4f);
}

TEST_F(BindingTest, PlacedFormBindsWhereThePropIsPutAndZeroesItsPose)
{
    MeshObject* p = prop({{0.0f, 0.1f, 0.0f}});
    p->position = {5.0f, 5.0f, 5.0f};
    ASSERT_EQ(createPropPlacedBonesTreeCommon(scene.get(), kProp, kSkinned, {3.0f, 0.0f, 0.0f}, {0, 0, 0}, true, true),
              0);
    expectSkin(p->vertices[0], 3, 4, 0.6f, 0.4f);
    EXPECT_EQ(p->position.x, 0.0f);
    EXPECT_EQ(p->bonesPlaced, 1);
}

TEST_F(BindingTest, OneBoneBindingClampsTheBone)
{
    struct Case {
        int affect;
        int bone;
    };
    const Case cases[] = {{1, 1}, {3, 2}, {99, 2}, {-1, 2}};  // -1: the pivot nearest the centre x 2.1
    for (const Case& c : cases) {
        MeshObject* p = prop({{2.0f, 0.0f, 0.0f}, {2.2f, 0.0f, 0.0f}});
        ASSERT_EQ(bindPropToBone(scene.get(), kProp, kSkinned, c.affect), 0);
        for (int i = 0; i < 2; i++) expectSkin(p->vertices[i], c.bone, c.bone, 1.0f, 0.0f);
        releaseWorldBoneTree(scene.get(), kProp);
        deleteMeshObject(scene->worldObjects[kProp]);
        scene->worldCount = 1;
    }
    MeshObject* p = prop({{2.0f, 0.0f, 0.0f}});
    ASSERT_EQ(bindPropToBonePlaced(scene.get(), kProp, kSkinned, {-2.0f, 0, 0}, {0, 0, 0}, -1), 0);
    expectSkin(p->vertices[0], 0, 0, 1.0f, 0.0f);
    EXPECT_EQ(p->bonesPlaced, 1);
}

TEST_F(BindingTest, RefusalsAndReleasingThePropKeepsTheTree)
{
    MeshObject* p = prop({{0.9f, 0.1f, 0.0f}});
    EXPECT_EQ(createPropBonesTreeCommon(scene.get(), kProp, 7, true, true), -1);
    EXPECT_EQ(createPropBonesTreeCommon(scene.get(), -1, kSkinned, true, true), -1);
    EXPECT_EQ(bindPropToBonePlaced(scene.get(), kProp, kSkinned, {NAN, 0, 0}, {0, 0, 0}, 1), -1);
    // A prop of two nodes does not qualify.
    deleteBoneTree(scene->worldBoneTrees[kProp]);
    scene->worldBoneTrees[kProp] = chainTree(2);
    EXPECT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, true, true), -1);
    EXPECT_NE(scene->worldBoneTrees[kProp], scene->worldBoneTrees[kSkinned]);
    deleteBoneTree(scene->worldBoneTrees[kProp]);
    scene->worldBoneTrees[kProp] = chainTree(1);
    ASSERT_EQ(createPropBonesTreeCommon(scene.get(), kProp, kSkinned, true, true), 0);
    BoneTree* shared = scene->worldBoneTrees[kSkinned];
    releaseWorldBoneTree(scene.get(), kProp);  // forgets the tree, frees nothing
    EXPECT_EQ(scene->worldBoneTrees[kProp], nullptr);
    EXPECT_EQ(p->boneTree, nullptr);
    ASSERT_EQ(scene->worldBoneTrees[kSkinned], shared);
    int nodes = 0;
    countTreeNodes(shared, shared->root, &nodes);  // still whole (ASan: no use after free)
    EXPECT_EQ(nodes, 3);
}

}  // namespace
