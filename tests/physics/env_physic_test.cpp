// Physics environments: construction, planes, static meshes, bodies and the
// limits of their tables.
#include "physics/env_physic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../mesh/mesh_fixtures.h"
#include "physics/env_link.h"
#include "physics_fixtures.h"

namespace {

using meshtest::ObjectPtr;
using physicstest::Bodies;
using physicstest::EnvPtr;
using physicstest::makeEnv;

// Checks how an environment fills, limits and empties its tables of planes, static meshes, bodies
// and link lists. Adding returns the new slot's index, or the entry itself for a mesh; a refusal
// returns -1 or nullptr and leaves the count alone. Clearing empties the scene but spares the
// particles, which go only with releaseEnvPhysic. Some cases clear a fresh environment first,
// because construction leaves topHeight at 0 while clearing drops it to -100000, low enough for
// the first object added to set it.
TEST(EnvPhysic, ConstructionValues)
{
    EnvPtr env = makeEnv();
    EXPECT_EQ(env->gravity, 9.81f);
    EXPECT_EQ(env->stepTime, 1.0f);
    EXPECT_EQ(env->multiPartThreshold, 3);
    EXPECT_EQ(env->scaleTimeEnabled, 1);
    EXPECT_EQ(env->scaleTimeParam, 16.0f);
    EXPECT_EQ(env->stepDone.load(), 1);
    EXPECT_EQ(env->applyMatricesAfterStep, 1);
    EXPECT_EQ(env->environmentTemperature, 25.0f);
    EXPECT_EQ(env->particleSaturation, 1000000.0f);
    EXPECT_EQ(env->particleGridSize[2], 20);
    // The last entry of the table is read, so an initialisation that stops short of the end shows
    // up here.
    EXPECT_EQ(env->meshParticleContacts[127].subIterations, 1);
    EXPECT_EQ(env->topHeight, 0.0f);
    EXPECT_EQ(env->collisionReports.cursorIndex, -1);
    EXPECT_EQ(env->contactLists[31].cursorIndex, -1);
    EXPECT_EQ(env->meshEntries[5].placement[15], 1.0f);
    EXPECT_EQ(env->meshEntries[5].partitionTree.root, nullptr);
    clearEnvPhysic(env.get());
    EXPECT_EQ(env->topHeight, -100000.0f);
}

TEST(EnvPhysic, PlanesAreNormalisedAndWaterKeepsMinusItsViscosity)
{
    EnvPtr env = makeEnv();
    // The whole equation is divided by the normal's length, 2, offset included: (0, 2, 0, -4)
    // becomes (0, 1, 0, -2), which is still the plane y = 2.
    EXPECT_EQ(addEnvPlane(env.get(), 0, 2, 0, -4, 0.3f, 0.2f), 0);
    EXPECT_EQ(env->planes[0].x, 0.0f);
    EXPECT_EQ(env->planes[0].y, 1.0f);
    EXPECT_EQ(env->planes[0].z, 0.0f);
    EXPECT_EQ(env->planes[0].w, -2.0f);
    EXPECT_EQ(env->planeResponse[0], 0.3f);
    EXPECT_EQ(env->planeFriction[0], 0.2f);
    EXPECT_EQ(addEnvWaterPlane(env.get(), 0, 1, 0, 0, 2.0f, 0.1f), 1);
    // Water shares the response array with solid planes. Its viscosity 2 is stored as -2, while
    // the solid plane above keeps its positive 0.3.
    EXPECT_EQ(env->planeResponse[1], -2.0f);
    // A plane needs a direction and finite values.
    EXPECT_EQ(addEnvPlane(env.get(), 0, 0, 0, 1, 0, 0), -1);
    EXPECT_EQ(addEnvPlane(env.get(), std::nanf(""), 1, 0, 1, 0, 0), -1);
    EXPECT_EQ(addEnvPlane(env.get(), 0, 1, 0, std::numeric_limits<float>::infinity(), 0, 0), -1);
    EXPECT_EQ(env->planeCount, 2);
    // Two planes are already in and the refused ones used no slot, so the next index is 2.
    for (int i = 2; i < kEnvMaxPlanes; i++) ASSERT_EQ(addEnvPlane(env.get(), 1, 0, 0, float(i), 0, 0), i);
    EXPECT_EQ(addEnvPlane(env.get(), 1, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(env->planeCount, kEnvMaxPlanes);
}

TEST(EnvPhysic, StaticMeshesGetTheirEntryNumberAsCollisionWord)
{
    EnvPtr env = makeEnv();
    clearEnvPhysic(env.get());
    std::vector<ObjectPtr> meshes;
    for (int i = 0; i < 3; i++) {
        meshes.push_back(meshtest::cube8());
        meshes.back()->position = {0, float(10 * i), 0};
        // Set by hand so that the 0 expected further down proves that adding the mesh clears the
        // flag.
        meshes.back()->modified = 1;
        EnvMeshEntry* e = addEnvMesh(env.get(), meshes.back().get(), 0.5f, 0.2f, 2);
        ASSERT_EQ(e, &env->meshEntries[i]);
        EXPECT_EQ(e->position.y, float(10 * i));
        // The previous position starts equal to the current one, so an entry just added shows no
        // displacement between the two.
        EXPECT_EQ(e->previousPosition.y, float(10 * i));
    }
    // The word is the entry index times 16384: entry 2 gives 32768, entry 1 gives 16384. Every
    // face of the mesh carries it.
    for (int f = 0; f < meshes[2]->faceCount; f++) EXPECT_EQ(meshes[2]->faces[f].tag, 32768);
    EXPECT_EQ(meshes[1]->faces[0].tag, 16384);
    EXPECT_EQ(meshes[2]->modified, 0);
    EXPECT_EQ(env->topHeight, 31.0f);  // the highest vertex, y 21, plus 10
    EXPECT_EQ(env->meshCount, 3);
    EXPECT_NE(env->meshEntries[2].partitionTree.root, nullptr);
}

TEST(EnvPhysic, MeshTableRefusesThe129th)
{
    EnvPtr env = makeEnv();
    ObjectPtr mesh = meshtest::cube8();
    // The same mesh goes in each time: entries are not checked for duplicates, and each addition
    // takes a slot of its own.
    for (int i = 0; i < kEnvMaxMeshes; i++) ASSERT_NE(addEnvMesh(env.get(), mesh.get(), 0, 0, 1), nullptr);
    EXPECT_EQ(addEnvMesh(env.get(), mesh.get(), 0, 0, 1), nullptr);
    EXPECT_EQ(env->meshCount, kEnvMaxMeshes);
    EXPECT_EQ(addEnvMesh(env.get(), nullptr, 0, 0, 1), nullptr);
}

TEST(EnvPhysic, BodiesTakeTheirIndexSupportAndHeight)
{
    EnvPtr env = makeEnv();
    clearEnvPhysic(env.get());
    Bodies bodies;
    PropBody* small = bodies.add(kShapeSphere, {0, 0, 0}, 1.0f);
    PropBody* large = bodies.add(kShapeSphere, {1, 0, 0}, 3.0f);
    // The biggest sphere, and the newcomer touches it too (distance 5, radii 9 + 4.5), but it is
    // added as linked and so must be passed over as a support.
    PropBody* linked = bodies.add(kShapeSphere, {0.5f, 0, 0}, 9.0f);
    EXPECT_EQ(addPropToEnvDefault(env.get(), small), 0);
    EXPECT_EQ(addPropToEnvDefault(env.get(), large), 1);
    EXPECT_EQ(addPropToEnv(env.get(), linked, 1), 2);
    // The centre is about 5.02 from both small and large. The radii add up to 5.5 and 7.5, so it
    // touches both, and the larger one wins.
    PropBody* newcomer = bodies.add(kShapeSphere, {0.5f, 5.0f, 0}, 4.5f);
    EXPECT_EQ(addPropToEnvDefault(env.get(), newcomer), 3);
    EXPECT_EQ(newcomer->supportBody, large);  // the largest unlinked body it touches
    EXPECT_EQ(newcomer->bodyIndex, 3);
    EXPECT_EQ(linked->linked, 1);
    // The newcomer's centre height, 5, plus 10; its radius is not added.
    EXPECT_EQ(env->topHeight, 15.0f);
    EXPECT_EQ(isPropInEnv(env.get(), newcomer), 1);
}

TEST(EnvPhysic, RemovalMovesTheLastBodyIntoTheSlot)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    PropBody* a = bodies.add(kShapeSphere, {0, 0, 0}, 2.0f);
    PropBody* b = bodies.add(kShapeSphere, {100, 0, 0}, 1.0f);
    PropBody* c = bodies.add(kShapeSphere, {0, 1, 0}, 1.0f);
    addPropToEnvDefault(env.get(), a);
    addPropToEnvDefault(env.get(), b);
    addPropToEnvDefault(env.get(), c);
    // The centres are 1 apart and the radii add up to 3, so c rests on a. The removal below then
    // has a support pointer to clear.
    ASSERT_EQ(c->supportBody, a);
    EXPECT_EQ(removePropFromEnv(env.get(), a), 1);
    EXPECT_EQ(env->bodyCount, 2);
    // The last body fills the gap and b stays where it was, so removal does not keep the order of
    // the table. An index saved before a removal may afterwards name another body.
    EXPECT_EQ(env->bodies[0], c);
    EXPECT_EQ(env->bodies[1], b);
    EXPECT_EQ(c->bodyIndex, 0);  // the moved body answers to its new slot
    // The pointer to the removed body must go, or c would keep referring to a body that is no
    // longer in the environment.
    EXPECT_EQ(c->supportBody, nullptr);
    EXPECT_EQ(isPropInEnv(env.get(), a), 0);
    EXPECT_EQ(removePropFromEnv(env.get(), a), 0);
    EXPECT_EQ(env->bodyCount, 2);
}

TEST(EnvPhysic, BodyTableRefusesThe1025th)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    for (int i = 0; i < kEnvMaxBodies; i++)
        ASSERT_EQ(addPropToEnvDefault(env.get(), bodies.add(kShapeNone, {float(i), 0, 0})), i);
    PropBody* extra = bodies.add(kShapeSphere);
    EXPECT_EQ(addPropToEnvDefault(env.get(), extra), -1);
    EXPECT_EQ(env->bodyCount, kEnvMaxBodies);
    EXPECT_EQ(env->bodies[kEnvMaxBodies], nullptr);
    EXPECT_EQ(addPropToEnvDefault(env.get(), nullptr), -1);
}

TEST(EnvPhysic, LinkListsAreFreedByClearAndRefusedWhenFull)
{
    EnvPtr env = makeEnv();
    for (int i = 0; i < kEnvMaxLinkLists; i++) {
        EnvLink* head = new EnvLink{};
        head->rowOffsets = new int32_t[4];
        head->rowCounts = new int32_t[4];
        // A second link without work buffers makes the clear follow the chain and cope with null
        // buffers.
        head->next = new EnvLink{};
        ASSERT_EQ(addEnvLinkList(env.get(), head), i);
    }
    EnvLink* extra = new EnvLink{};
    EXPECT_EQ(addEnvLinkList(env.get(), extra), -1);
    // A refused list still belongs to the caller, who has to delete it; an accepted one belongs to
    // the environment.
    delete extra;
    clearEnvPhysic(env.get());  // LeakSanitizer: every link and work buffer freed
    EXPECT_EQ(env->linkListCount, 0);
    EXPECT_EQ(env->linkLists[0], nullptr);
}

TEST(EnvPhysic, ParticlesStayThroughClearAndGoWithRelease)
{
    EnvPtr env = makeEnv();
    // Only the pointer and the count are checked, so a raw block is enough and no pool has to be
    // set up.
    env->particles = std::malloc(64);
    env->particleCount = 2;
    clearEnvPhysic(env.get());
    EXPECT_NE(env->particles, nullptr);
    EXPECT_EQ(env->particleCount, 2);
    releaseEnvPhysic(env.get());
    EXPECT_EQ(env->particles, nullptr);
    EXPECT_EQ(env->particleCount, 0);
}

TEST(EnvPhysic, ResetAndMatricesWalkEveryBody)
{
    EnvPtr env = makeEnv();
    Bodies bodies;
    PropBody* s = bodies.add(kShapeSphere, {1, 2, 3}, 2.0f);
    setPropMass(s, 5.0f);
    s->velocity = {1, 1, 1};
    addPropToEnvDefault(env.get(), s);
    resetEnvBodies(env.get());
    EXPECT_EQ(s->velocity.x, 0.0f);
    // A solid sphere has 2/5 m r^2 about any axis through its centre: 0.4 x 5 x 4 = 8.
    EXPECT_FLOAT_EQ(s->inertia[0], 8.0f);
    updateEnvPropMatrices(env.get());
    // Element 14 holds the z of the translation, so the 3 also shows that the reset left the
    // position alone.
    EXPECT_EQ(s->propWorldMatrix[14], 3.0f);
}

}  // namespace
