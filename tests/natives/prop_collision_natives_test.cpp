// The immediate prop collision natives over an environment the test builds
// in slot 3 of a scene: props are bodies of the scene's prop table, tested
// now against the environment's static meshes or its other bodies. They
// refresh each body's world data first, record nothing, move nothing, and
// wait for a running step of the environment before they touch anything.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "mesh/box_tree.h"
#include "mesh/prop_body.h"
#include "physics/collision_instance.h"
#include "physics/env_physic.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "tests/natives/native_record.h"
#include "tests/physics/env_mesh_fixtures.h"
#include "tests/physics/physics_fixtures.h"

namespace {

constexpr int kSlot = 3;

class PropCollisionNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    EnvPhysic* env = nullptr;
    std::vector<std::unique_ptr<PropBody>> bodies;
    std::vector<meshtest::ObjectPtr> meshes;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        ASSERT_EQ(createEnvPhysicVoid(scene.get(), kSlot), 0);
        env = sceneEnvironment(scene.get(), kSlot);
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override
    {
        env->stepDone.store(1);
        deleteEnvPhysic(scene.get(), kSlot);
        for (PropBody*& p : scene->props) p = nullptr;
        for (auto& b : bodies) PropBody_destroy(b.get());
        currentScene = saved;
    }

    // A prop of added object add: a body of the given kind at p, in the
    // environment when `enter` is set. Its step matrices are left at the
    // origin, so only a native that refreshes them sees the body where it is.
    PropBody* prop(int add, int16_t kind, Vector3 p, float r, bool enter = true)
    {
        bodies.push_back(std::make_unique<PropBody>());
        PropBody* b = PropBody_construct(bodies.back().get());
        b->shapeKind = kind;
        b->position = b->savedPosition = b->predictedPosition = p;
        b->radius = r;
        setPropMass(b, 1.0f);
        scene->props[add] = b;
        if (enter) addPropToEnvDefault(env, b);
        return b;
    }
    void addMesh(meshtest::ObjectPtr m, int depth = 4)
    {
        EnvMeshEntry* e = addEnvMesh(env, m.get(), 0.5f, 0.5f, depth);
        ASSERT_NE(e, nullptr);
        updateCollisionInstance(e);
        meshes.push_back(std::move(m));
    }

    static int call(const char* signature, std::vector<int> args)
    {
        const ScriptBinding* record = nativeRecordOf(signature);
        EXPECT_NE(record, nullptr) << signature;
        if (!record || !record->intRoutine) return -99;
        ScriptVariable cells[kScriptMaxParams] = {};
        for (size_t i = 0; i < args.size(); i++) cells[i].intValue = args[i];
        return record->intRoutine(cells);
    }
    static int collidingEnv(int slot, int add) { return call("int isPropCollidingEnv(int env,int add)", {slot, add}); }
    static int collidingObjs(int slot, int add)
    {
        return call("int isPropCollidingObjs(int env,int add)", {slot, add});
    }
    static int collidingProp(int slot, int a, int b)
    {
        return call("int isPropCollidingProp(int env,int a,int b)", {slot, a, b});
    }
};

// The ground square at y = 0 and, 10 above it, a thin wall in x = 0.
meshtest::ObjectPtr groundAndWall()
{
    meshtest::ObjectPtr m = meshtest::makeObject(
        {{-4, 0, -4}, {4, 0, -4}, {4, 0, 4}, {-4, 0, 4}, {0, 8, -2}, {0, 12, -2}, {0, 12, 2}, {0, 8, 2}},
        {{1, 2, 3}, {1, 3, 0}, {4, 5, 6}, {4, 6, 7}});
    physicstest::normals(m.get());
    return m;
}

TEST_F(PropCollisionNatives, EnvAnswersForTheStaticMeshes)
{
    addMesh(physicstest::ground(4.0f));
    prop(5, kShapeSphere, {0, 0.5f, 0}, 1.0f);         // resting in the ground
    prop(6, kShapeSphere, {0, 5, 0}, 1.0f);            // high above it
    prop(7, kShapeSphere, {0, 0.5f, 0}, 1.0f, false);  // a prop of no environment
    EXPECT_EQ(collidingEnv(kSlot, 5), 1);
    EXPECT_EQ(collidingEnv(kSlot, 6), 0);
    EXPECT_EQ(collidingEnv(kSlot, 7), 0);
    EXPECT_EQ(collidingEnv(kSlot, 8), 0);  // no prop
    for (int bad : {-1, kSceneProps, 1 << 30}) EXPECT_EQ(collidingEnv(kSlot, bad), 0);
    for (int bad : {0, -1, kSceneEnvironments, 1 << 30}) EXPECT_EQ(collidingEnv(bad, 5), 0);
    EXPECT_EQ(env->contactLists[0].count, 0);  // test mode records nothing
}

TEST_F(PropCollisionNatives, EnvRefreshesTheBodyBeforeTesting)
{
    addMesh(physicstest::ground(4.0f));
    // A box tree reaching 0.1 into the ground where it is; its stale step
    // matrices hold it 50 above, where it touches nothing.
    PropBody* b = prop(5, kShapeBoxTree, {0.3f, 0.4f, 0.1f}, 0.9f);
    b->boxTree = physicstest::boxNode(2, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
    physicstest::placeAt(b, {0.3f, 50, 0.1f});
    b->position = {0.3f, 0.4f, 0.1f};
    EXPECT_EQ(collidingEnv(kSlot, 5), 1);
    EXPECT_EQ(b->stepWorldMatrix.m[13], 0.4f);
}

TEST_F(PropCollisionNatives, AFastPropIsReportedButNotMoved)
{
    // One leaf: the sweep sees the faces the tree gives near the end position.
    addMesh(groundAndWall(), 0);
    // Between the steps a body that crossed the wall in the last one: the
    // sweep from its saved to its predicted position finds the wall.
    PropBody* b = prop(5, kShapeSphere, {1, 10, 0}, 0.1f);
    b->savedPosition = {-1, 10, 0};
    b->predictedPosition = {1, 10, 0};
    b->velocity = {2, 0, 0};
    EXPECT_EQ(collidingEnv(kSlot, 5), 1);
    EXPECT_EQ(b->position.x, 1.0f);
    EXPECT_EQ(env->contactLists[0].count, 0);
    b->velocity = {0.05f, 0, 0};  // no farther than its radius: no sweep
    EXPECT_EQ(collidingEnv(kSlot, 5), 0);
}

TEST_F(PropCollisionNatives, ObjsAndPropAnswerForTheBodies)
{
    prop(5, kShapeSphere, {0, 0, 0}, 1.0f);
    prop(6, kShapeSphere, {1.5f, 0, 0}, 1.0f);
    prop(8, kShapeSphere, {10, 0, 0}, 1.0f);
    prop(9, kShapeSphere, {1, 0, 0}, 1.0f, false);
    EXPECT_EQ(collidingObjs(kSlot, 5), 1);
    EXPECT_EQ(collidingObjs(kSlot, 6), 1);
    EXPECT_EQ(collidingObjs(kSlot, 8), 0);
    EXPECT_EQ(collidingObjs(kSlot, 9), 0);
    EXPECT_EQ(collidingProp(kSlot, 5, 6), 1);
    EXPECT_EQ(collidingProp(kSlot, 6, 5), 1);
    EXPECT_EQ(collidingProp(kSlot, 5, 8), 0);
    EXPECT_EQ(collidingProp(kSlot, 5, 9), 0);   // 9 has no body in the environment
    EXPECT_EQ(collidingProp(kSlot, 5, 77), 0);  // no prop
    EXPECT_EQ(collidingProp(kSlot, -1, 5), 0);
    EXPECT_EQ(collidingProp(kSlot + 1, 5, 6), 0);  // no environment
    EXPECT_EQ(collidingObjs(-5, 5), 0);
    EXPECT_EQ(env->contactLists[0].count, 0);
}

// While a threaded step runs (stepDone 0) the natives wait; they answer once
// the step is over.
TEST_F(PropCollisionNatives, TheyWaitForARunningStep)
{
    addMesh(physicstest::ground(4.0f));
    prop(5, kShapeSphere, {0, 0.5f, 0}, 1.0f);
    prop(6, kShapeSphere, {1.5f, 0.5f, 0}, 1.0f);
    struct Case {
        int (*run)();
    };
    const Case cases[] = {{[] { return collidingEnv(kSlot, 5); }}, {[] { return collidingObjs(kSlot, 5); }}, {[] {
                              return collidingProp(kSlot, 5, 6);
                          }}};
    for (const Case& c : cases) {
        env->stepDone.store(0, std::memory_order_release);
        std::atomic<bool> finished{false};
        std::atomic<int> result{-1};
        std::thread caller([&] {
            result.store(c.run());
            finished.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(finished.load());
        env->stepDone.store(1, std::memory_order_release);
        caller.join();
        EXPECT_TRUE(finished.load());
        EXPECT_EQ(result.load(), 1);
    }
}

}  // namespace
