// Deformables: pieces and links of chains and branching trees in the five
// link cases, link points, the table and its refusals, and the skin that
// follows the pieces as the environment's step swings them.
#include "scene_physics/deformables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../mesh/bone_fixtures.h"
#include "../mesh/mesh_fixtures.h"
#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_link.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "render/device/render_device.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "tests/render/device/gl_context.h"

namespace {

Vector3 placeRow(Vector3 p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

struct DeformablesTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    static constexpr int kEnv = 2;
    static constexpr int kWorld = 0;
    static constexpr int kClone = 5;
    void SetUp() override
    {
        resetPhysicsSettings();
        spherePartitionDegree = -1;
        ASSERT_EQ(createEnvPhysicVoid(scene.get(), kEnv), 0);
        ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), kWorld);
        CloneSlot* c = sceneClone(scene.get(), kClone);
        c->object = kWorld;
        c->inUse = 1;
    }
    void TearDown() override
    {
        deleteEnvPhysic(scene.get(), kEnv);
        for (PropBody*& body : scene->props) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        resetCloneSlot(scene.get(), kClone);
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        for (int i = 0; i < scene->worldCount; i++) {
            deleteMeshObject(scene->worldObjects[i]);
            deleteBoneTree(scene->worldBoneTrees[i]);
        }
        resetPhysicsSettings();
    }
    EnvPhysic* env() { return sceneEnvironment(scene.get(), kEnv); }
    // World object kWorld's tree: node i under parents[i] (-1: the root) at pivots[i].
    BoneTree* tree(const std::vector<int>& parents, const std::vector<Vector3>& pivots)
    {
        BoneTree* t = meshtest::makeBoneTree(parents, pivots);
        deleteBoneTree(scene->worldBoneTrees[kWorld]);
        scene->worldBoneTrees[kWorld] = t;
        return t;
    }
    BoneTree* chain3() { return tree({-1, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}); }
    const DeformableRecord& row(int d) { return scene->deformables.rows[d]; }
    int lists(int d) { return row(d).endLinkList - row(d).firstLinkList; }
};

TEST_F(DeformablesTest, ChainedJointsOfAThreeBoneChainShareOneList)
{
    chain3();
    const int d = setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv);
    ASSERT_EQ(d, 0);
    EXPECT_EQ(scene->deformables.count, 1);
    EXPECT_EQ(scene->addedCount, 3);
    EXPECT_EQ(row(d).firstPiece, 0);
    EXPECT_EQ(row(d).endPiece, 3);
    EXPECT_EQ(env()->bodyCount, 3);
    ASSERT_EQ(lists(d), 1);
    const EnvLink* l = env()->linkLists[row(d).firstLinkList];
    // Joint 1-0 then 2-1, the child's body first, the point 0.3 child + 0.7 parent.
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind, kLinkJoint);
    EXPECT_EQ(l->bodyA, scene->props[1]);
    EXPECT_EQ(l->bodyB, scene->props[0]);
    EXPECT_EQ(l->mergedFlag, 1);
    EXPECT_NEAR(l->anchorA.y, -0.7f, 1e-5);
    EXPECT_NEAR(l->anchorB.y, 0.3f, 1e-5);
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->next->bodyA, scene->props[2]);
    EXPECT_EQ(l->next->next, nullptr);
    // The pieces: visible spheres of 14 vertices, kind 2, prop bodies in one group.
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(scene->addedObjects[k]->vertexCount, 14);
        EXPECT_EQ(scene->addedObjects[k]->kind, 2);
        EXPECT_EQ(scene->addedVisible[k], 1);
        EXPECT_EQ(scene->props[k]->linkGroup, 0);
        EXPECT_FLOAT_EQ(scene->props[k]->deformableFriction, 0.9f);
        EXPECT_EQ(scene->props[k]->linked, 1);
    }
    EXPECT_NEAR(scene->addedObjects[2]->position.y, 2.0f, 1e-5);
    const CloneSlot* c = sceneClone(scene.get(), kClone);
    EXPECT_EQ(c->deformable, 0);
    EXPECT_EQ(c->deformablePivot, 0);
    EXPECT_EQ(c->hasPivots, 1);
    // Pivot matrices again: the clone already has them.
    EXPECT_EQ(setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv), -1);
}

TEST_F(DeformablesTest, LinkCasesByTheSettings)
{
    struct Case {
        float k;
        int reallink;
        int lists;      // link lists of the branching tree's deformable
        int kind;       // of the first link
        float anchorY;  // the first link's anchor on the child's piece
        bool limited;   // angleLimit pi/16
    };
    const Case cases[] = {{-1.0f, 1, 1, kLinkJoint, -0.7f, false},
                          {-1.0f, 0, 3, kLinkJoint, -0.7f, true},
                          {4.0f, 1, 1, kLinkSpring, -0.5f, false},
                          {4.0f, 0, 3, kLinkSpring, -0.5f, false}};
    int clone = 10;
    for (const Case& t : cases) {
        // Branching: 0 with children 1 and 2, 1 with child 3.
        tree({-1, 0, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 2, 0}});
        springConstant = t.k;
        reallink = t.reallink;
        sceneClone(scene.get(), clone)->object = kWorld;
        const int first = scene->addedCount;
        const int d = setCloneDeformableCommon(scene.get(), clone, kWorld, kEnv);
        ASSERT_GE(d, 0);
        EXPECT_EQ(row(d).endPiece - row(d).firstPiece, 4);
        EXPECT_EQ(row(d).firstPiece, first);
        EXPECT_EQ(lists(d), t.lists) << t.k << " " << t.reallink;
        const EnvLink* l = env()->linkLists[row(d).firstLinkList];
        EXPECT_EQ(l->kind, t.kind);
        EXPECT_NEAR(l->anchorA.y, t.anchorY, 1e-5);
        EXPECT_EQ(l->angleLimit == 3.1415927f / 16.0f, t.limited);
        EXPECT_EQ(l->mergedFlag, t.reallink);
        if (t.kind == kLinkSpring) {
            EXPECT_FLOAT_EQ(l->stiffness, 4.0f);
        }
        resetCloneSlot(scene.get(), clone);
        deleteBoneTree(scene->worldBoneTrees[kWorld]);
        scene->worldBoneTrees[kWorld] = nullptr;
        clone++;
    }
    EXPECT_EQ(scene->deformables.count, 4);
}

TEST_F(DeformablesTest, FixedUpPinsTheChildOfTheLowestPiece)
{
    // Pieces at y 0, 1 and 2: piece 0 is the lowest; piece 1 is pinned where
    // piece 0 is, and piece 2 hangs from piece 1 by a joint.
    chain3();
    fixedUp = 1;
    const int d = setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv);
    ASSERT_EQ(d, 0);
    ASSERT_EQ(lists(d), 1);
    const EnvLink* l = env()->linkLists[row(d).firstLinkList];
    EXPECT_EQ(l->kind, kLinkFixed);
    EXPECT_EQ(l->bodyA, scene->props[1]);
    EXPECT_NEAR(l->worldPoint.y, 0.0f, 1e-5);
    EXPECT_NEAR(l->anchorA.y, -1.0f, 1e-5);  // the offset from piece 1 to piece 0
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->next->kind, kLinkJoint);
    EXPECT_FLOAT_EQ(scene->props[0]->deformableFriction, 0.1f);
    EXPECT_EQ(scene->worldBoneTrees[kWorld]->root->childLinks[0], l);
}

TEST_F(DeformablesTest, OneBonePieceIsScaledBy3500)
{
    tree({-1}, {{0, 0, 0}});
    ASSERT_EQ(setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv), 0);
    const MeshObject* p = scene->addedObjects[0];
    EXPECT_NEAR(std::fabs(p->vertices[0].pos.z), 0.7f * 3500.0f, 0.01f);
    EXPECT_EQ(lists(0), 0);
}

TEST_F(DeformablesTest, WorldObjectDeformableIsHiddenAndMadeOnce)
{
    chain3();
    scene->worldObjects[kWorld]->position = {10.0f, 0.0f, 0.0f};
    scene->worldObjects[kWorld]->rotation = {0.0f, 0.0f, 90.0f};
    ASSERT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, kWorld), 0);
    EXPECT_EQ(scene->worldBoneTrees[kWorld]->deformable, 0);
    EXPECT_EQ(scene->addedVisible[0], 0);
    EXPECT_FLOAT_EQ(row(0).creationRotation.z, 90.0f);
    EXPECT_EQ(scene->deformables.deformableOfWO[kWorld], 0);
    EXPECT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, kWorld), 0);
    EXPECT_EQ(scene->deformables.count, 1);
    EXPECT_EQ(scene->addedCount, 3);
    // The bones' matrices carry the pivots to their pieces.
    ASSERT_EQ(updateWorldDeformableMatrices(scene.get(), kWorld), 0);
    const BoneTree* t = scene->worldBoneTrees[kWorld];
    for (int j = 0; j < 3; j++) {
        const Vector3 at = placeRow({0.0f, float(j), 0.0f}, t->matrices[j]);
        EXPECT_NEAR(at.x, scene->props[j]->position.x, 1e-4) << j;
        EXPECT_NEAR(at.y, scene->props[j]->position.y, 1e-4) << j;
    }
    EXPECT_EQ(updateWorldDeformableMatrices(scene.get(), 1), -1);
}

TEST_F(DeformablesTest, RefusalsChangeNothing)
{
    chain3();
    EXPECT_EQ(setCloneDeformableCommon(scene.get(), kClone, kWorld, 7), -1);  // no environment
    EXPECT_EQ(setCloneDeformableCommon(scene.get(), -1, kWorld, kEnv), -1);
    EXPECT_EQ(setCloneDeformableCommon(scene.get(), kClone, 9, kEnv), -1);  // no world object
    EXPECT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, -3), -1);
    // A gap in the ids.
    BoneTree* t = tree({-1, 0}, {{0, 0, 0}, {0, 1, 0}});
    t->root->children[0]->id = 2;
    EXPECT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, kWorld), -1);
    chain3();
    // A full table and a full added-object table.
    scene->deformables.count = kSceneDeformables;
    EXPECT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, kWorld), -1);
    scene->deformables.count = 0;
    scene->addedCount = kSceneAddedObjects - 2;
    EXPECT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, kWorld), -1);
    scene->addedCount = 0;
    // A piece size that is not finite.
    deformableSize = NAN;
    EXPECT_EQ(setWOtoDeformableCommon(scene.get(), kEnv, kWorld), -1);
    deformableSize = 1.0f;
    // Vertex-animation keys.
    scene->worldObjects[kWorld]->keyCount = 1;
    EXPECT_EQ(setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv), -1);
    scene->worldObjects[kWorld]->keyCount = 0;
    EXPECT_EQ(sceneClone(scene.get(), kClone)->hasPivots, 0);
    EXPECT_EQ(scene->worldBoneTrees[kWorld]->deformable, -1);
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_EQ(env()->linkListCount, 0);
}

TEST_F(DeformablesTest, FullBodyArrayRefusesTheDeformable)
{
    chain3();
    std::vector<PropBody> filler(kEnvMaxBodies - 2);
    for (size_t i = 0; i < filler.size(); i++) {
        PropBody_construct(&filler[i]);
        filler[i].position = {float(i) * 100.0f, 0.0f, 0.0f};
        env()->bodies[i] = &filler[i];
        filler[i].bodyIndex = int32_t(i);
    }
    env()->bodyCount = int32_t(filler.size());
    EXPECT_EQ(setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv), -1);
    EXPECT_EQ(scene->addedCount, 0);
    EXPECT_EQ(sceneClone(scene.get(), kClone)->hasPivots, 0);
    env()->bodyCount = 0;
}

TEST_F(DeformablesTest, SkinFollowsThePiecesAsTheChainSwings)
{
    // A slanted chain pinned at its lowest piece (y grows along gravity here):
    // it swings under the step and the clone's bone matrices carry each pivot
    // to its piece.
    tree({-1, 0, 1}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
    fixedUp = 1;
    const int d = setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv);
    ASSERT_EQ(d, 0);
    const CloneSlot* c = sceneClone(scene.get(), kClone);
    const Vector3 start = scene->props[2]->position;
    for (int k = 0; k < 3; k++) {  // made asleep, as every new body; kept moving while slow
        scene->props[k]->resting = 0;
        scene->props[k]->restCounter = 10;
    }
    for (int s = 0; s < 40; s++) ASSERT_EQ(calculateEnvPhysic(scene.get(), kEnv, 1.0f), 1);
    const Vector3 now = scene->props[2]->position;
    EXPECT_GT(std::fabs(now.x - start.x) + std::fabs(now.y - start.y), 0.05f);  // it moved
    // Piece 1 stays pinned at its offset from the world point (piece 0's place).
    const Vector3 p1 = scene->props[1]->position;
    EXPECT_NEAR(std::sqrt(p1.x * p1.x + p1.y * p1.y + p1.z * p1.z), std::sqrt(2.0f), 0.1f);
    updateCloneDeformableMatrices(scene.get(), kClone, scene->worldBoneTrees[kWorld],
                                  scene->worldBoneTrees[kWorld]->root);
    const Vector3 pivots[3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    for (int j = 0; j < 3; j++) {
        const Vector3 at = placeRow(pivots[j], c->pivotMatrices[j]);
        EXPECT_NEAR(at.x, scene->props[j]->position.x, 1e-4) << j;
        EXPECT_NEAR(at.y, scene->props[j]->position.y, 1e-4) << j;
        EXPECT_NEAR(at.z, scene->props[j]->position.z, 1e-4) << j;
    }
    // A piece moved by hand: its bone's matrix follows.
    scene->props[1]->position.x += 3.0f;
    updateCloneDeformableMatrices(scene.get(), kClone, scene->worldBoneTrees[kWorld],
                                  scene->worldBoneTrees[kWorld]->root);
    EXPECT_NEAR(placeRow(pivots[1], c->pivotMatrices[1]).x, scene->props[1]->position.x, 1e-4);
}

}  // namespace

namespace {

// A scene other than the main one recalculates a new deformable's pieces
// with its own lights in the device: the pieces link only the scene's one
// light, and the device has its own two lights back afterwards. The same for
// both builds.
TEST_F(DeformablesTest, ASecondaryScenesPiecesAreLitByItsOwnLights)
{
    RenderDevice* device = mainScene.device ? mainScene.device : &renderDevice;
    const int savedCount = device->lightCount;
    const LightRecord saved[2] = {device->lights[0], device->lights[1]};
    scene->device = device;
    device->lightCount = 2;
    device->lights[0].position = {1000.0f, 0.0f, 0.0f};
    device->lights[1].position = {2000.0f, 0.0f, 0.0f};
    scene->lights[0] = LightRecord{};
    scene->lights[0].position = {0.0f, 1.0f, 0.0f};
    scene->lights[0].range = 5.0f;
    scene->lightCount = 1;
    chain3();
    for (bool clone : {true, false}) {
        SCOPED_TRACE(clone);
        const int first = scene->addedCount;
        const int d = clone ? setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv)
                            : setWOtoDeformableCommon(scene.get(), kEnv, kWorld);
        ASSERT_GE(d, 0);
        ASSERT_EQ(scene->addedCount, first + 3);
        for (int k = first; k < first + 3; k++) {
            EXPECT_EQ(scene->addedObjects[k]->lightLinks2[0], 0) << k;
            EXPECT_EQ(scene->addedObjects[k]->lightLinks2[1], -1) << k;
        }
        EXPECT_EQ(device->lightCount, 2);
        EXPECT_FLOAT_EQ(device->lights[0].position.x, 1000.0f);
        EXPECT_FLOAT_EQ(device->lights[1].position.x, 2000.0f);
    }
    device->lightCount = savedCount;
    device->lights[0] = saved[0];
    device->lights[1] = saved[1];
    scene->device = nullptr;
}

// Under super render every new piece gets its vertex buffers as it is made;
// otherwise the build leaves them to the scene's refresh.
struct DeformablesDrawTest : DeformablesTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    void SetUp() override
    {
        std::string failure;
        ASSERT_TRUE(openTestGlContext(&failure)) << failure;
        resetTestGlState();
        DeformablesTest::SetUp();
        scene->device = device.get();
    }
    void TearDown() override
    {
        for (int k = 0; k < scene->addedCount; k++) freeAddedVertexBuffers(scene.get(), k);
        DeformablesTest::TearDown();
    }
};

TEST_F(DeformablesDrawTest, SuperRenderBuildsEachNewPiecesBuffers)
{
    chain3();
    for (int superRendu : {0, 1}) {
        SCOPED_TRACE(superRendu);
        scene->superRendu = superRendu;
        resetCloneSlot(scene.get(), kClone);
        CloneSlot* c = sceneClone(scene.get(), kClone);
        c->object = kWorld;
        c->inUse = 1;
        const int first = scene->addedCount;
        ASSERT_GE(setCloneDeformableCommon(scene.get(), kClone, kWorld, kEnv), 0);
        for (int k = first; k < first + 3; k++)
            EXPECT_EQ(scene->addedVertexBuffers[k] != nullptr, superRendu == 1) << k;
    }
}

}  // namespace
