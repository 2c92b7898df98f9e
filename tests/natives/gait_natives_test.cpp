// The gait natives through scripts on a biped's tree held by
// world object 0: a walk writes 2 n keys from the key given, the knees
// swinging alternately, exactly the keys of the gait generator with the
// same arguments; a bad world object number, or an object without a tree,
// writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/bone_gaits.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/mesh/gait_biped.h"
#include "tests/natives/script_cases.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

using gaittest::biped;
using gaittest::kEL;
using gaittest::kER;
using gaittest::kKL;
using gaittest::kKR;
using gaittest::kParents;
using gaittest::kPivots;

struct GaitNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    MeshObject body;
    TreePtr tree = biped();
    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        MeshObject_construct(&body);
        scene->worldObjects[0] = &body;
        scene->worldBoneTrees[0] = tree.get();
        scene->worldObjects[1] = &body;  // an object of its own without a tree
        scene->worldCount = 2;
    }
    void TearDown() override
    {
        scene->worldBoneTrees[0] = nullptr;
        scene->worldObjects[0] = scene->worldObjects[1] = nullptr;
        scene->worldCount = 0;
        MeshObject_destruct(&body);
        currentScene = saved;
    }
    static std::string run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

bool sameKeys(BoneTree* a, BoneTree* b)
{
    for (int id = 0; id < int(kParents.size()); id++)
        for (int k = 0; k < kBoneMaxKeys; k++) {
            const Vector3 x = boneKeyEulers(nodeById(a, id), k), y = boneKeyEulers(nodeById(b, id), k);
            if (x.x != y.x || x.y != y.y || x.z != y.z) return false;
        }
    return true;
}

TEST_F(GaitNatives, AWalkWritesItsKeysWithTheKneesAlternating)
{
    EXPECT_EQ(run("echoInt(setupWalkBiped(0, 3, 9, 12, 3, 6, 4, 5.0, 6.0, 2.0));\n"), "0\n");
    TreePtr reference = biped();
    ASSERT_EQ(setupGaitKeys(reference.get(), kGaitWalkBiped, 3, 4, 5.0f, 6.0f, 2.0f, kEL, kER, kKL, kKR), 1);
    EXPECT_TRUE(sameKeys(tree.get(), reference.get()));
    // The 2 n = 8 keys from key 3 are written, the knees in opposite phase:
    // the other knee is straighter where one bends most; the keys around
    // the cycle stay as they were.
    const BoneNode* left = nodeById(tree.get(), kKL);
    const BoneNode* right = nodeById(tree.get(), kKR);
    int moved = 0;
    float leftMost = 0.0f, rightAtLeftMost = 0.0f;
    for (int k = 3; k < 11; k++) {
        const Vector3 l = boneKeyEulers(left, k), r = boneKeyEulers(right, k);
        if (l.x != 0.0f || l.y != 0.0f || l.z != 0.0f || r.x != 0.0f || r.y != 0.0f || r.z != 0.0f) moved++;
        const float lm = std::fabs(l.x) + std::fabs(l.y) + std::fabs(l.z);
        if (lm > leftMost) leftMost = lm, rightAtLeftMost = std::fabs(r.x) + std::fabs(r.y) + std::fabs(r.z);
    }
    EXPECT_GE(moved, 4);
    EXPECT_GT(leftMost, 0.0f);
    EXPECT_LT(rightAtLeftMost, leftMost);
    for (int k : {0, 1, 2, 11}) {
        const Vector3 l = boneKeyEulers(left, k);
        EXPECT_EQ(l.x, 0.0f) << k;
        EXPECT_EQ(l.y, 0.0f) << k;
        EXPECT_EQ(l.z, 0.0f) << k;
    }
}

TEST_F(GaitNatives, EveryModePassesThroughAndBadObjectsWriteNothing)
{
    struct Mode {
        const char* name;
        int mode;
    };
    const Mode modes[] = {{"setupWalkQuadriped", kGaitWalkQuadruped},
                          {"setupRunQuadriped", kGaitRunQuadruped},
                          {"setupRunBiped", kGaitRunBiped},
                          {"setupJumpBiped", kGaitJumpBiped}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        TreePtr fresh = biped();
        scene->worldBoneTrees[0] = fresh.get();
        // One pose asked: at least two are made.
        EXPECT_EQ(run(std::string("echoInt(") + m.name + "(0, 0, 9, 12, 3, 6, 1, 4.0, 3.0, 1.0));\n"), "0\n");
        TreePtr reference = biped();
        setupGaitKeys(reference.get(), m.mode, 0, 2, 4.0f, 3.0f, 1.0f, kEL, kER, kKL, kKR);
        EXPECT_TRUE(sameKeys(fresh.get(), reference.get()));
        scene->worldBoneTrees[0] = tree.get();
    }
    TreePtr untouched = biped();
    EXPECT_EQ(run("echoInt(setupWalkBiped(-1, 3, 9, 12, 3, 6, 4, 5.0, 6.0, 2.0));\n"
                  "echoInt(setupWalkBiped(8192, 3, 9, 12, 3, 6, 4, 5.0, 6.0, 2.0));\n"
                  "echoInt(setupWalkBiped(1, 3, 9, 12, 3, 6, 4, 5.0, 6.0, 2.0));\n"
                  "echoInt(setupWalkBiped(0, 3, 99, 12, 3, 6, 4, 5.0, 6.0, 2.0));\n"),
              "0\n0\n0\n0\n");
    EXPECT_TRUE(sameKeys(tree.get(), untouched.get()));
}

}  // namespace
