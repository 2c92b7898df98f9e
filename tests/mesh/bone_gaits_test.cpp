// Gait keys on a fixture skeleton: the five modes against the key tables
// of make_gait_fixtures.py, the rotation of the run, the root's drop adding
// up, the swing axis from the shoulders' spread, the refusals, and the
// posed height of a node.
#include "mesh/bone_gaits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/bone_animation.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/mesh/gait_biped.h"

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

int gait(BoneTree* tree, int mode, int k0 = 3, int n = 4, float L = 5.0f)
{
    return setupGaitKeys(tree, mode, k0, n, L, 6.0f, 2.0f, kEL, kER, kKL, kKR);
}

struct KeyRow {
    int id, key;
    float e[3], ty;
};

std::map<std::string, std::vector<KeyRow>> readTables()
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/gait_keys.txt");
    std::map<std::string, std::vector<KeyRow>> tables;
    std::string line, current;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "case") {
            s >> current;
            tables[current];
        } else if (word == "key") {
            KeyRow r;
            s >> r.id >> r.key >> r.e[0] >> r.e[1] >> r.e[2] >> r.ty;
            tables[current].push_back(r);
        }
    }
    return tables;
}

// Every key of every node equal bit for bit.
bool sameKeys(BoneTree* a, BoneTree* b)
{
    std::vector<BoneNode*> na = listTreeNodesById(a), nb = listTreeNodesById(b);
    for (size_t i = 0; i < na.size(); i++)
        for (int k = 0; k < kBoneMaxKeys; k++) {
            Vector3 ea = boneKeyEulers(na[i], k), eb = boneKeyEulers(nb[i], k);
            Vector3 ta = boneKeyTranslate(na[i], k), tb = boneKeyTranslate(nb[i], k);
            if (std::memcmp(&ea, &eb, sizeof ea) || std::memcmp(&ta, &tb, sizeof ta)) return false;
        }
    return true;
}

TEST(BoneGaits, FiveModesAgainstTheKeyTables)
{
    const auto tables = readTables();
    const struct {
        const char* name;
        int mode;
        bool swapXZ;
    } cases[] = {{"walk_biped", 0, false}, {"walk_quadruped", 1, false}, {"run_quadruped", 2, false},
                 {"run_biped", 3, false},  {"jump_biped", 4, false},     {"walk_biped_z", 0, true},
                 {"run_biped_z", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = tables.find(c.name);
        ASSERT_NE(it, tables.end());
        ASSERT_FALSE(it->second.empty());
        TreePtr tree = biped(c.swapXZ);
        ASSERT_EQ(gait(tree.get(), c.mode), 1);
        for (const KeyRow& r : it->second) {
            BoneNode* node = nodeById(tree.get(), r.id);
            Vector3 e = boneKeyEulers(node, r.key);
            const float got[3] = {e.x, e.y, e.z};
            for (int a = 0; a < 3; a++)
                EXPECT_NEAR(got[a], r.e[a], 2e-3f) << "node " << r.id << " key " << r.key << " axis " << a;
            // The jump's root translation depends on the posed foot height:
            // checked below.
            if (c.mode != 4) {
                EXPECT_NEAR(boneKeyTranslate(node, r.key).y, r.ty, 1e-4f) << "node " << r.id;
            }
        }
        // Keys outside the run are untouched.
        for (int id = 0; id < 14; id++) {
            Vector3 before = boneKeyEulers(nodeById(tree.get(), id), 2);
            Vector3 after = boneKeyEulers(nodeById(tree.get(), id), 11);
            EXPECT_EQ(before.x + before.y + before.z, 0.0f);
            EXPECT_EQ(after.x + after.y + after.z, 0.0f);
        }
    }
}

TEST(BoneGaits, JumpLowersTheRootByTheFootHeight)
{
    TreePtr tree = biped();
    const float h0 = nodeHeightAtKey(tree.get(), 4, 3);
    ASSERT_EQ(gait(tree.get(), 4), 1);
    for (int i = 0; i < 4; i++) {
        const int k = 3 + i;
        const float r = float(i) / 4.0f;
        // The root's translation does not move the foot relative to the
        // root, so the height of the foot at the written key, less the
        // translation just added, is the height the rule used.
        BoneNode* root = nodeById(tree.get(), 0);
        const float ty = boneKeyTranslate(root, k).y;
        const float h = nodeHeightAtKey(tree.get(), 4, k) - ty;
        EXPECT_NEAR(ty, h0 - h - std::sin(std::fmin(1.5f * r, 1.0f) * 3.1415927f) * 5.0f, 1e-4f) << "key " << k;
    }
}

TEST(BoneGaits, WalkWithTwoPosesRotatesOnce)
{
    // The unrotated cycle: three more rotations of the four keys make four,
    // which bring every key back to where it was computed.
    TreePtr walked = biped();
    ASSERT_EQ(gait(walked.get(), kGaitWalkBiped, 10, 2), 1);
    TreePtr plain = biped();
    ASSERT_EQ(gait(plain.get(), kGaitWalkBiped, 10, 2), 1);
    rotateTreeKeys(plain.get(), 10, 4);
    rotateTreeKeys(plain.get(), 10, 4);
    rotateTreeKeys(plain.get(), 10, 4);  // four rotations of four keys: the unrotated cycle
    BoneNode* hip = nodeById(walked.get(), 2);
    BoneNode* hipPlain = nodeById(plain.get(), 2);
    // After the one rotation key 10 holds what was computed for key 11, and
    // key 13 what was computed for key 10.
    EXPECT_EQ(boneKeyEulers(hip, 10).x, boneKeyEulers(hipPlain, 11).x);
    EXPECT_EQ(boneKeyEulers(hip, 13).x, boneKeyEulers(hipPlain, 10).x);
    EXPECT_NE(boneKeyEulers(hip, 10).x, boneKeyEulers(hip, 13).x);
    // Keys 10 to 13 written, 9 and 14 not.
    for (int k : {9, 14}) EXPECT_EQ(boneKeyEulers(hip, k).x, 0.0f);
    // The drop (1 - sin p) vanishes at i = 1 (p = pi / 2): after the
    // rotation keys 11 and 13 hold the dropped i = 0 keys 12 and 10.
    BoneNode* root = nodeById(walked.get(), 0);
    EXPECT_LT(boneKeyTranslate(root, 11).y, 0.0f);
    EXPECT_LT(boneKeyTranslate(root, 13).y, 0.0f);
    EXPECT_EQ(boneKeyTranslate(root, 10).y, 0.0f);
    EXPECT_EQ(boneKeyTranslate(root, 12).y, 0.0f);
    EXPECT_EQ(boneKeyTranslate(root, 14).y, 0.0f);
}

TEST(BoneGaits, TheRootDropAddsUpWhileAnglesAreRewritten)
{
    TreePtr once = biped(), twice = biped();
    ASSERT_EQ(gait(once.get(), kGaitRunBiped), 1);
    ASSERT_EQ(gait(twice.get(), kGaitRunBiped), 1);
    ASSERT_EQ(gait(twice.get(), kGaitRunBiped), 1);
    // The rotations move the keys around the run, so compare sums over it,
    // which they keep.
    float sumOnce = 0.0f, sumTwice = 0.0f, anglesOnce = 0.0f, anglesTwice = 0.0f;
    for (int k = 3; k < 11; k++) {
        sumOnce += boneKeyTranslate(nodeById(once.get(), 0), k).y;
        sumTwice += boneKeyTranslate(nodeById(twice.get(), 0), k).y;
        anglesOnce += std::fabs(boneKeyEulers(nodeById(once.get(), 2), k).x);
        anglesTwice += std::fabs(boneKeyEulers(nodeById(twice.get(), 2), k).x);
    }
    EXPECT_LT(sumOnce, 0.0f);
    EXPECT_NEAR(sumTwice, 2.0f * sumOnce, 1e-4f);
    EXPECT_NEAR(anglesTwice, anglesOnce, 1e-4f);

    // The walk quadruped does not rotate: run twice, its angles are equal
    // key for key and its drop is doubled key for key.
    TreePtr q1 = biped(), q2 = biped();
    ASSERT_EQ(gait(q1.get(), kGaitWalkQuadruped), 1);
    ASSERT_EQ(gait(q2.get(), kGaitWalkQuadruped), 1);
    ASSERT_EQ(gait(q2.get(), kGaitWalkQuadruped), 1);
    for (int k = 3; k < 11; k++) {
        EXPECT_EQ(boneKeyEulers(nodeById(q1.get(), 2), k).x, boneKeyEulers(nodeById(q2.get(), 2), k).x);
        EXPECT_NEAR(boneKeyTranslate(nodeById(q2.get(), 0), k).y, 2.0f * boneKeyTranslate(nodeById(q1.get(), 0), k).y,
                    1e-5f);
    }
}

TEST(BoneGaits, ShoulderSpreadPicksTheSwingAxis)
{
    for (bool swapXZ : {false, true}) {
        SCOPED_TRACE(swapXZ ? "shoulders apart along z" : "shoulders apart along x");
        TreePtr tree = biped(swapXZ);
        ASSERT_EQ(gait(tree.get(), kGaitWalkBiped), 1);
        Vector3 hip = boneKeyEulers(nodeById(tree.get(), 2), 3);
        Vector3 knee = boneKeyEulers(nodeById(tree.get(), kKL), 4);
        const float swing = swapXZ ? hip.z : hip.x, sway = swapXZ ? hip.x : hip.z;
        EXPECT_NE(swing, 0.0f);
        EXPECT_NE(sway, 0.0f);
        EXPECT_EQ(hip.y, 0.0f);
        EXPECT_NE(swapXZ ? knee.z : knee.x, 0.0f);
        EXPECT_EQ(swapXZ ? knee.x : knee.z, 0.0f);
    }
}

TEST(BoneGaits, RefusalsChangeNothing)
{
    TreePtr reference = biped();
    struct Case {
        const char* name;
        int mode, k0, n;
        float L;
        int eL, kR;
        int result;
    };
    const Case cases[] = {
        {"negative step", 0, 3, 4, -1.0f, kEL, kKR, 0},
        {"bad elbow id", 0, 3, 4, 5.0f, 14, kKR, -1},
        {"negative elbow id", 3, 3, 4, 5.0f, -1, kKR, -1},
        {"knee at the root: no hip", 0, 3, 4, 5.0f, kEL, 0, -1},
        {"keys past 1,023", 0, 1020, 4, 5.0f, kEL, kKR, -1},
        {"jump keys past 1,023", 4, 1021, 4, 5.0f, kEL, kKR, -1},
        {"negative first key", 1, -1, 4, 5.0f, kEL, kKR, -1},
        {"no pose", 2, 3, 0, 5.0f, kEL, kKR, -1},
        {"non-finite step", 0, 3, 4, std::nanf(""), kEL, kKR, -1},
        {"mode outside 0 to 4", 7, 3, 4, 5.0f, kEL, kKR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreePtr tree = biped();
        EXPECT_EQ(setupGaitKeys(tree.get(), c.mode, c.k0, c.n, c.L, 6.0f, 2.0f, c.eL, kER, kKL, c.kR), c.result);
        EXPECT_TRUE(sameKeys(tree.get(), reference.get()));
    }
    // All pivots at one height: H = 0.
    TreePtr flat = buildTree(kParents);
    EXPECT_EQ(gait(flat.get(), kGaitWalkBiped), -1);
    // A jump without a left foot.
    // Knees 3 and 5 without children, elbows 7 and 9.
    TreePtr footless = buildTree({-1, 0, 0, 2, 0, 4, 1, 6, 1, 8});
    for (int i = 0; i < 10; i++) nodeById(footless.get(), i)->pivot = {float(i % 3) - 1.0f, float(i), 0.0f};
    EXPECT_EQ(setupGaitKeys(footless.get(), 4, 0, 4, 5.0f, 6.0f, 2.0f, 7, 9, 3, 5), -1);
    EXPECT_EQ(setupGaitKeys(footless.get(), 0, 0, 4, 5.0f, 6.0f, 2.0f, 7, 9, 3, 5), 1);
}

TEST(BoneGaits, WithoutANodeHoldingBothHipsNoPelvisOrSpineAngles)
{
    // Each hip hangs from its own node (0 and 1), so no node holds both.
    TreePtr tree = biped();
    BoneNode* root = nodeById(tree.get(), 0);
    BoneNode* spine = nodeById(tree.get(), 1);
    BoneNode* hipR = nodeById(tree.get(), 5);
    // Move the right hip from the root to the spine.
    for (int i = 0; i < root->childCount; i++)
        if (root->children[i] == hipR) {
            for (int j = i; j + 1 < root->childCount; j++) root->children[j] = root->children[j + 1];
            root->childCount--;
            break;
        }
    hipR->parent = spine;
    ASSERT_TRUE(addBoneChild(spine, hipR));
    ASSERT_EQ(gait(tree.get(), kGaitWalkBiped), 1);
    for (int k = 3; k < 11; k++) {
        EXPECT_EQ(boneKeyEulers(root, k).z, 0.0f);   // no pelvis sway
        EXPECT_EQ(boneKeyEulers(spine, k).z, 0.0f);  // no spine sway
        EXPECT_EQ(boneKeyEulers(spine, k).x, 0.0f);
    }
    EXPECT_NE(boneKeyEulers(nodeById(tree.get(), 2), 3).x, 0.0f);  // the legs still walk
    // With the fixture's pelvis, the root and the spine sway.
    TreePtr full = biped();
    ASSERT_EQ(gait(full.get(), kGaitWalkBiped), 1);
    EXPECT_NE(boneKeyEulers(nodeById(full.get(), 0), 3).z, 0.0f);
    EXPECT_NE(boneKeyEulers(nodeById(full.get(), 1), 3).z, 0.0f);
}

TEST(BoneGaits, HeightAtKeyPutsThePoseBack)
{
    TreePtr tree = biped();
    BoneNode* root = nodeById(tree.get(), 0);
    BoneNode* knee = nodeById(tree.get(), kKL);
    setBoneKeyTranslate(root, 5, {0.0f, 2.0f, 0.0f});
    setBoneKeyTranslate(knee, 5, {0.0f, 0.5f, 0.0f});
    root->translate = {1.0f, 1.0f, 1.0f};
    root->eulers = {10.0f, 0.0f, 0.0f};
    // Without rotations the foot's translation is the sum of its chain's.
    EXPECT_NEAR(nodeHeightAtKey(tree.get(), 4, 5), 2.5f, 1e-6f);
    EXPECT_NEAR(nodeHeightAtKey(tree.get(), 2, 5), 2.0f, 1e-6f);
    EXPECT_EQ(root->translate.y, 1.0f);
    EXPECT_EQ(root->eulers.x, 10.0f);
    EXPECT_EQ(nodeHeightAtKey(tree.get(), 99, 5), 0.0f);
}

}  // namespace
