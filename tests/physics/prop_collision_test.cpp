// The shape-pair dispatcher: which test serves each pair of kinds, the
// sphere pair, the re-orientation of swapped tests and the contact cursor.
#include "physics/prop_collision.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mesh/box_tree.h"
#include "physics/env_contacts.h"
#include "physics_fixtures.h"

namespace {

using physicstest::Bodies;
using physicstest::EnvPtr;
using physicstest::makeEnv;

// The callback below is a plain function pointer, so its log lives at namespace scope. It only
// grows; whoever compares it must clear it first.
std::vector<std::string> ran;
void record(void*, const char* test) { ran.push_back(test); }

// Installs the observer for one scope and removes it on exit, also when an ASSERT returns early,
// so later tests do not write to the log.
struct Observe {
    Observe()
    {
        ran.clear();
        setPairTestObserver(record, nullptr);
    }
    ~Observe() { setPairTestObserver(nullptr, nullptr); }
};

// A body of each kind with what its tests need: a box tree (leaf root) and
// a one-node sphere tree.
PropBody* shaped(Bodies& bodies, int16_t kind, unsigned char exact = 0)
{
    PropBody* b = bodies.add(kind);
    b->boxTree = new BoxTreeNode{};
    b->boxTree->kind = 2;
    b->sphereTree = bodies.record(1);
    b->faceTestFlag = exact;
    return b;
}

TEST(PropDispatch, EachKindPairRunsItsTestAndModeZeroAppendsNothing)
{
    // Body a gets number 0 and b number 1; exact goes to both bodies' faceTestFlag. The names must
    // match in number and order.
    struct Row {
        int16_t a, b;
        unsigned char exact;
        std::vector<std::string> tests;
    };
    const std::vector<Row> rows = {
        {2, 2, 0, {"collideSpheres"}},
        {6, 6, 1, {"collideBoxTrees"}},  // the exact test runs only once the boxes touch
        {6, 6, 0, {"collideBoxTrees"}},
        {3, 3, 0, {"collideBoxTreePair"}},
        {3, 6, 0, {"collideBoxTreePair"}},
        {6, 3, 0, {"collideBoxTreePair"}},
        {3, 2, 0, {"collideBoxTreeSphere"}},
        {6, 2, 0, {"collideBoxTreeSphere"}},
        {2, 3, 0, {"collideSphereBoxTree"}},
        {2, 6, 0, {"collideSphereBoxTree"}},
        {5, 5, 0, {"collideCylinders"}},
        {5, 4, 0, {"collideCylinderSphereTree"}},
        {4, 5, 0, {"collideSphereTreeCylinder"}},
        {3, 5, 0, {"collideBoxTreeCylinder"}},
        {5, 3, 0, {"collideCylinderBoxTree"}},
        {5, 2, 0, {"collideSphereCylinder"}},
        {2, 5, 0, {"collideSphereCylinder"}},
        {4, 2, 0, {"collideSphereTreeSphere"}},
        {4, 4, 0, {"collideBoxTrees"}},  // the sphere trees only after the boxes touch
        {2, 4, 0, {"collideSphereSphereTree"}},
        {4, 3, 0, {"collideSphereTreeBoxNode"}},
        {3, 4, 0, {"collideSphereTreeBoxNode"}},
        {3, 1, 0, {"collideBoxTreeBox"}},
        {2, 1, 0, {"collideSphereBox"}},
        {1, 2, 0, {"collideBoxSphere"}},
        {1, 1, 0, {"collideBoxBox"}},
        {1, 3, 0, {"collideBoxBoxTree"}},
    };
    for (const Row& row : rows) {
        // A fresh environment for each row starts the body numbers at 0 and 1 again and leaves no
        // contacts from the row before.
        EnvPtr env = makeEnv();
        Bodies bodies;
        addPropToEnvDefault(env.get(), shaped(bodies, row.a, row.exact));
        addPropToEnvDefault(env.get(), shaped(bodies, row.b, row.exact));
        Observe watch;
        // The mode must not change which test is chosen, so both modes are held to the same list
        // of names.
        for (int mode : {0, 1}) {
            ran.clear();
            collidePropProp(env.get(), 0, 1, mode, 0);
            EXPECT_EQ(ran, row.tests) << row.a << " " << row.b << " mode " << mode;
        }
        // The spheres touch (same centre) and append in mode 1 only.
        ran.clear();
        // The mode 1 pass above may have left contacts in list 0. Without emptying it, the zero
        // count below would say nothing about mode 0.
        clearEnvContactList(&env->contactLists[0]);
        collidePropProp(env.get(), 0, 1, 0, 0);
        EXPECT_EQ(env->contactLists[0].count, 0) << row.a << " " << row.b;
    }
    // The other roots of a box-tree body against a multi-part body.
    for (unsigned char kind : {1, 4, 9}) {
        EnvPtr env = makeEnv();
        Bodies bodies;
        addPropToEnvDefault(env.get(), shaped(bodies, 4));
        PropBody* tree = shaped(bodies, 3);
        // Overwrites the leaf kind 2 that shaped() gave the root, since for this pair the root's
        // kind picks the test.
        tree->boxTree->kind = kind;
        addPropToEnvDefault(env.get(), tree);
        Observe watch;
        collidePropProp(env.get(), 0, 1, 1, 0);
        // Root kind 9 has no test, so its expected log is empty. A kind added to the loop needs an
        // entry here, or at() throws.
        const std::map<unsigned char, std::vector<std::string>> expected = {
            {1, {"collideSphereTreeBoxTree"}}, {4, {"collideSphereTreeBoxChain"}}, {9, {}}};
        EXPECT_EQ(ran, expected.at(kind)) << int(kind);
    }
}

TEST(PropDispatch, PairsNoTestServesGiveZero)
{
    // Being served with one partner says nothing about the others: kind 1 has tests with 1, 2 and
    // 3 but none with 4, 5 or 6.
    const std::vector<std::pair<int16_t, int16_t>> pairs = {{0, 0}, {0, 2}, {2, 0}, {0, 6}, {1, 4}, {4, 1},
                                                            {1, 5}, {5, 1}, {1, 6}, {6, 1}, {4, 6}, {6, 4},
                                                            {5, 6}, {6, 5}, {7, 2}, {2, 7}};
    for (auto [ka, kb] : pairs) {
        EnvPtr env = makeEnv();
        Bodies bodies;
        addPropToEnvDefault(env.get(), shaped(bodies, ka));
        addPropToEnvDefault(env.get(), shaped(bodies, kb));
        Observe watch;
        // Mode 1 is the one that may append, so the empty list afterwards shows that an unserved
        // pair writes no contact even then.
        EXPECT_EQ(collidePropProp(env.get(), 0, 1, 1, 0), 0) << ka << " " << kb;
        EXPECT_TRUE(ran.empty()) << ka << " " << kb;
        EXPECT_EQ(env->contactLists[0].count, 0);
    }
}

TEST(PropDispatch, SpheresExactlyTheirRadiiApartDoNotTouch)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    PropBody* a = bodies.add(kShapeSphere, {0, 0, 0}, 1.0f);
    // The centres are 3 apart and the radii add up to 1 + 2 = 3, so the touch test has to be
    // strict: equality answers 0.
    PropBody* b = bodies.add(kShapeSphere, {3, 0, 0}, 2.0f);
    addPropToEnvDefault(env.get(), a);
    addPropToEnvDefault(env.get(), b);
    EXPECT_EQ(collidePropProp(env.get(), 0, 1, 1, 0), 0);
    // The environment works on the body itself, so moving it here is enough; the gap is now 0.001
    // under the sum of the radii.
    b->position.x = 2.999f;
    // Mode 0 gives the same answer as mode 1 but leaves the list alone, which the count checks
    // before the appending call.
    EXPECT_EQ(collidePropProp(env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(env->contactLists[0].count, 0);
    EXPECT_EQ(collidePropProp(env.get(), 0, 1, 1, 0), 1);
    ASSERT_EQ(env->contactLists[0].count, 1);
    const EnvContact* c = env->contactLists[0].first;
    EXPECT_NEAR(c->normal.x, -1.0f, 1e-5f);  // from b toward a
    EXPECT_NEAR(c->point.x, 1.0f, 1e-5f);    // on a's surface toward b
    EXPECT_EQ(c->kind, kContactBody);
    EXPECT_EQ(c->other, 1);
}

TEST(PropDispatch, CoincidentSpheresGiveTheZeroNormalAtTheCentre)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    addPropToEnvDefault(env.get(), bodies.add(kShapeSphere, {4, 5, 6}, 1.0f));
    addPropToEnvDefault(env.get(), bodies.add(kShapeSphere, {4, 5, 6}, 1.0f));
    // The numbers are swapped and the list is 2, so the contact must land in that list and name
    // body 0 as the other one.
    EXPECT_EQ(collidePropProp(env.get(), 1, 0, 1, 2), 1);
    const EnvContact* c = env->contactLists[2].first;
    ASSERT_NE(c, nullptr);
    // There is no direction between equal centres, and dividing by their zero distance would give
    // NaN, which fails these comparisons. The contract is an exact zero normal.
    EXPECT_EQ(c->normal.x, 0.0f);
    EXPECT_EQ(c->normal.y, 0.0f);
    EXPECT_EQ(c->normal.z, 0.0f);
    EXPECT_EQ(c->point.x, 4.0f);
    EXPECT_EQ(c->point.z, 6.0f);
    EXPECT_EQ(c->other, 0);
}

TEST(PropDispatch, BadNumbersAndSlotsAnswerZero)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    addPropToEnvDefault(env.get(), bodies.add(kShapeSphere));
    addPropToEnvDefault(env.get(), bodies.add(kShapeSphere));
    // Shows first that this pair does touch, so each zero below comes from the bad argument and
    // not from spheres that are apart.
    EXPECT_EQ(collidePropProp(env.get(), 0, 1, 0, 0), 1);
    for (int slot : {-1, 4, 7, 31, 63}) EXPECT_EQ(collidePropProp(env.get(), 0, 1, 1, slot), 0) << slot;
    // Two bodies were added, so 2 is the first number past the end. Either argument can be the bad
    // one.
    for (auto [a, b] : std::vector<std::pair<int, int>>{{-1, 0}, {0, 2}, {5000, 1}, {0, -7}})
        EXPECT_EQ(collidePropProp(env.get(), a, b, 1, 0), 0);
    EXPECT_EQ(collidePropProp(nullptr, 0, 1, 1, 0), 0);
    // A refused call must not leave a contact behind in another list either.
    for (const EnvContactList& l : env->contactLists) EXPECT_EQ(l.count, 0);
}

TEST(EnvContacts, ReorientationTouchesOnlyAppendedNodes)
{
    EnvContactList list;
    initEnvContactList(&list);
    for (int i = 0; i < 2; i++) {
        EnvContact* c = appendEnvContact(&list);
        // These two stand for contacts of an earlier pair; normal (1, 0, 0) and other 7 are
        // markers that must survive.
        c->normal = {1, 0, 0};
        c->other = 7;
    }
    // The second argument is the index of the first node to change. It equals the count of 2 here,
    // so the range is empty.
    reorientContactsFrom(&list, 2, 3);  // nothing appended: nothing changes
    for (EnvContact* c = list.first; c; c = c->next) EXPECT_EQ(c->normal.x, 1.0f);
    for (int i = 0; i < 2; i++) {
        EnvContact* c = appendEnvContact(&list);
        c->normal = {0, 2, 0};
        c->other = 8;
    }
    // Nodes 2 and 3 now lie in the range: each normal is negated without being normalised, (0, 2,
    // 0) to (0, -2, 0), and other changes from 8 to 3.
    reorientContactsFrom(&list, 2, 3);
    int i = 0;
    for (EnvContact* c = list.first; c; c = c->next, i++) {
        if (i < 2) {
            EXPECT_EQ(c->normal.x, 1.0f);
            EXPECT_EQ(c->other, 7);
        } else {
            EXPECT_EQ(c->normal.y, -2.0f);
            EXPECT_EQ(c->other, 3);
        }
    }
    clearEnvContactList(&list);
}

TEST(EnvContacts, CursorAtAndBeyondTheCount)
{
    EnvContactList list;
    initEnvContactList(&list);
    // An empty list gives null and leaves the cursor unset, which is index -1.
    EXPECT_EQ(getEnvContactAt(&list, 0), nullptr);
    EXPECT_EQ(list.cursorIndex, -1);
    EnvContact* nodes[3];
    for (EnvContact*& n : nodes) n = appendEnvContact(&list);
    EXPECT_EQ(list.cursorIndex, -1);
    EXPECT_EQ(getEnvContactAt(&list, 1), nodes[1]);
    EXPECT_EQ(list.cursorIndex, 1);
    EXPECT_EQ(list.cursor, nodes[1]);
    EXPECT_EQ(getEnvContactAt(&list, 3), nodes[2]);  // at the count: the last node
    EXPECT_EQ(getEnvContactAt(&list, 10), nodes[2]);
    // Had the index stayed at the requested 10 with the cursor on node 2, stepping back to 1 would
    // take nine steps and run off the front of a list of three.
    EXPECT_EQ(list.cursorIndex, 2);                  // the index of the node reached
    EXPECT_EQ(getEnvContactAt(&list, 1), nodes[1]);  // so the walk back from the cache is right
    EXPECT_EQ(getEnvContactAt(&list, 0), nodes[0]);
    // An index below zero is clamped to the first node, as one past the end is to the last.
    EXPECT_EQ(getEnvContactAt(&list, -4), nodes[0]);
    appendEnvContact(&list);
    EXPECT_EQ(list.cursorIndex, -1);  // appending drops the cache
    EXPECT_EQ(getEnvContactAt(&list, 2), nodes[2]);
    clearEnvContactList(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.first, nullptr);
}

TEST(EnvContacts, AFullListRefusesAppendsAndTheTestsStillAnswer)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    addPropToEnvDefault(env.get(), bodies.add(kShapeSphere, {0, 0, 0}, 1.0f));
    addPropToEnvDefault(env.get(), bodies.add(kShapeSphere, {0.5f, 0, 0}, 1.0f));
    // The first sphere's centre lies inside this cylinder, so the two surely touch. The axis and
    // length are set by hand before the body is added.
    PropBody* cylinder = bodies.add(kShapeCylinder, {0, 0.5f, 0}, 1.0f);
    cylinder->cylinderAxis = {0, 1, 0};
    cylinder->cylinderLength = 2.0f;
    addPropToEnvDefault(env.get(), cylinder);
    EnvContactList& list = env->contactLists[0];
    // The nodes come from the list's pool in blocks, linked in order.
    EnvContact* previous = nullptr;
    for (int i = 0; i < kEnvContactListCapacity; i++) {
        EnvContact* c = appendEnvContact(&list);
        // Has to be an ASSERT: the lines after it write through the pointer.
        ASSERT_NE(c, nullptr) << i;
        ASSERT_EQ(c->previous, previous);
        // Other 99 and a normal along +z match no body of this scene, so a later overwrite of a
        // node would show.
        c->other = 99;
        c->normal = {0, 0, 1};
        previous = c;
    }
    // At capacity an append gives null and leaves the count as it was, so callers have to check
    // the pointer.
    EXPECT_EQ(appendEnvContact(&list), nullptr);
    EXPECT_EQ(list.count, kEnvContactListCapacity);
    EXPECT_EQ(collidePropProp(env.get(), 0, 1, 1, 0), 1);
    // Reorientation starts at the count before the test, here the full capacity, so no node is in
    // range even though the test answers 1.
    EXPECT_EQ(collidePropProp(env.get(), 0, 2, 1, 0), 1);  // the swapped test reorients nothing
    EXPECT_EQ(list.count, kEnvContactListCapacity);
    EXPECT_EQ(list.last, previous);
    // Had the swapped test changed the last node, this would read 2 and the normal's z would be
    // -1.
    EXPECT_EQ(list.last->other, 99);
    EXPECT_EQ(list.last->normal.z, 1.0f);
    // Emptied by its owner, the list takes contacts again.
    clearEnvContactList(&list);
    EXPECT_EQ(collidePropProp(env.get(), 0, 1, 1, 0), 1);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.first->other, 1);
}

}  // namespace
