// Bodies from added objects, clones and impostors: the prop-tag and flag
// tables, the sphere-grid degree, mass, rest countdown, the refusals, the
// reuse of a body made again, and the highest local y.
#include "scene_physics/scene_bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"

namespace {

using meshtest::ObjectPtr;

// The cube [lo, hi] on 8 corners.
ObjectPtr box(Vector3 lo, Vector3 hi)
{
    ObjectPtr cube = meshtest::cube8();
    for (int v = 0; v < cube->vertexCount; v++) {
        Vector3& p = cube->vertices[v].pos;
        // The sign of each corner coordinate picks the low or the high side. The whole new vector
        // is built before it is assigned, so the tests still see the old signs. The cube's faces
        // are kept, only its corners move.
        p = {p.x < 0 ? lo.x : hi.x, p.y < 0 ? lo.y : hi.y, p.z < 0 ? lo.z : hi.z};
    }
    return cube;
}

struct BodiesTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    static constexpr int kEnv = 3;
    void SetUp() override
    {
        resetPhysicsSettings();
        // -1 lets the degree be chosen from the face count. It is set for each test because one of
        // them switches the grid off with 0.
        spherePartitionDegree = -1;
        ASSERT_EQ(createEnvPhysicVoid(scene.get(), kEnv), 0);
    }
    void TearDown() override
    {
        for (PropBody*& body : scene->props) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        // Only clone slots that received a body need a reset; the others were never touched.
        for (int n = 0; n < kSceneClones; n++)
            if (scene->clones[n].body) resetCloneSlot(scene.get(), n);
        for (CloneSlot*& record : scene->impostorBodies) {
            if (!record) continue;
            // An impostor record is allocated on its own and holds the pointer to its body, so the
            // body is freed first and the record after it.
            deleteScenePropBody(record->body);
            delete record;
            record = nullptr;
        }
        deleteEnvPhysic(scene.get(), kEnv);
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
    }
    EnvPhysic* env() { return sceneEnvironment(scene.get(), kEnv); }
    int add(ObjectPtr object, Vector3 position = {0, 0, 0})
    {
        object->position = position;
        // Ownership passes to the scene, and the returned index names the object from then on.
        // TearDown frees it through the scene's list.
        return appendSceneAddedObject(scene.get(), object.release());
    }
};

TEST_F(BodiesTest, PropTagGivesTheShapeMeshAndGrid)
{
    struct Row {
        int tag;
        int kind;
        bool flagged;
        bool mesh;
    };
    // Tags 0 and 4 give bodies without a collision mesh, of kinds 3 and 2. The other tags bring a
    // mesh, and among them only 6 raises the face test flag and only 7 has kind 0.
    const Row rows[] = {{0, 3, false, false}, {1, 6, false, true}, {2, 6, false, true}, {3, 6, false, true},
                        {4, 2, false, false}, {5, 6, false, true}, {6, 6, true, true},  {7, 0, false, true}};
    for (const Row& row : rows) {
        // A new cube for each row gives each tag its own body. Adding one object again would reuse
        // its record, and the count of 8 at the end would not be reached.
        const int n = add(meshtest::cube8());
        scene->package.addedTags[n] = uint8_t(row.tag);
        ASSERT_GE(addPropFromAdded(scene.get(), kEnv, n), 0) << row.tag;
        const PropBody* body = scene->props[n];
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->shapeKind, row.kind) << row.tag;
        EXPECT_EQ(body->faceTestFlag != 0, row.flagged) << row.tag;
        EXPECT_EQ(body->mesh != nullptr, row.mesh) << row.tag;
        EXPECT_EQ(body->sphereGrid != nullptr, row.mesh) << row.tag;
        EXPECT_NE(body->boxTree, nullptr) << row.tag;
        // Without a collision mesh the body owns the copy its tree was built over.
        EXPECT_EQ(body->treeMesh != nullptr, !row.mesh) << row.tag;
        EXPECT_EQ(body->restCounter, kAddedBodyRestCountdown);
        EXPECT_EQ(body->resting, 1);
        // The scene records the environment's number for the object. A refused add leaves this
        // entry alone, as the refusal test checks.
        EXPECT_EQ(scene->addedPropNumber[n], kEnv);
        EXPECT_TRUE(isPropInEnv(env(), body));
    }
    EXPECT_EQ(env()->bodyCount, 8);
}

TEST_F(BodiesTest, AutomaticDegreeIsThreeUpTo32FacesAndFourAbove)
{
    ObjectPtr flat32 = meshtest::flatGrid(4);  // 32 faces, 4 x 4 across x and z
    ASSERT_EQ(flat32->faceCount, 32);
    ObjectPtr flat33 = meshtest::flatGrid(4);
    MeshObject* grown = flat33.get();
    // The extra face repeats face 0, so the mesh goes from 32 to 33 faces without changing its
    // shape or its extent. Any difference in the grid then comes from the count alone.
    MeshFace* faces = new MeshFace[33]();
    for (int f = 0; f < 32; f++) faces[f] = grown->faces[f];
    faces[32] = grown->faces[0];
    delete[] grown->faces;
    grown->faces = faces;
    grown->faceCount = 33;
    // The faces now live in another array, so their vertex pointers are set up again before a body
    // is built from the mesh.
    refreshFaceVertexPointers(grown);
    const int a = add(std::move(flat32));
    const int b = add(std::move(flat33));
    // Tag 1 is chosen because it gives a body with a collision mesh, and the grid comes with that
    // mesh.
    scene->package.addedTags[a] = scene->package.addedTags[b] = 1;
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, a), 0);
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, b), 0);
    ASSERT_NE(scene->props[a]->sphereGrid, nullptr);
    ASSERT_NE(scene->props[b]->sphereGrid, nullptr);
    EXPECT_EQ(scene->props[a]->sphereGrid->nx, 3);
    EXPECT_EQ(scene->props[b]->sphereGrid->nx, 4);

    spherePartitionDegree = 0;  // no grid
    // The degree is applied when a body is made, so object a is added again. Its reused record
    // must lose the grid it had before.
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, a), 0);
    EXPECT_EQ(scene->props[a]->sphereGrid, nullptr);
}

TEST_F(BodiesTest, MassComesFromTheBoxVolume)
{
    // The box measures 1 by 4 by 1, a volume of 4, and the expected mass of 20 is five for each
    // unit of volume.
    const int n = add(box({0, 0, 0}, {1, 4, 1}));
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, n), 0);
    EXPECT_FLOAT_EQ(scene->props[n]->mass, 20.0f);
    EXPECT_FLOAT_EQ(scene->props[n]->inverseMass, 1.0f / 20.0f);
    EXPECT_FLOAT_EQ(scene->addedObjects[n]->volume, 4.0f);
    EXPECT_FLOAT_EQ(scene->props[n]->restitution, 0.5f);
    massMultiplier = 2.0f;
    volumeMassFactor = 5.0f;
    // The object is added again so that the body is built under the changed settings. The expected
    // mass is still 20.
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, n), 0);
    EXPECT_FLOAT_EQ(scene->props[n]->mass, 20.0f);
}

TEST_F(BodiesTest, NavigationObjectIsTheBodyMeshOfItsObjectAndItsDuplicates)
{
    const int five = add(meshtest::cube8());  // volume 8
    // The navigation object is tied to its target by the number in its name. With index 0 that
    // name becomes NAVADD0.
    ASSERT_EQ(five, 0);
    ObjectPtr nav = box({0, 0, 0}, {1, 4, 1});  // volume 4
    std::snprintf(nav->name, sizeof nav->name, "NAVADD%d", five);
    add(std::move(nav));
    ObjectPtr copy = meshtest::cube8();
    // sourceIndex marks this cube as a duplicate of the first. It has no navigation object under
    // its own index and must find the one of its source.
    copy->sourceIndex = five;
    const int duplicate = add(std::move(copy));
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, five), 0);
    ASSERT_GE(addPropFromAdded(scene.get(), kEnv, duplicate), 0);
    // At five for each unit of volume, a cube's own 8 would give 40. The 20 shows that the box of
    // volume 4 was used for both bodies.
    EXPECT_FLOAT_EQ(scene->props[five]->mass, 20.0f);
    EXPECT_FLOAT_EQ(scene->props[duplicate]->mass, 20.0f);
}

TEST_F(BodiesTest, AddingAgainReusesTheRecordInItsEnvironment)
{
    const int n = add(meshtest::cube8(), {1, 2, 3});
    scene->package.addedTags[n] = 0;
    ASSERT_EQ(addPropFromAdded(scene.get(), kEnv, n), 0);
    PropBody* first = scene->props[n];
    // The body is disturbed and its object moved, so that the second add has something to reset:
    // velocity and rest state start over, and the position follows the object.
    first->velocity = {5, 0, 0};
    first->resting = 0;
    scene->addedObjects[n]->position = {4, 5, 6};
    ASSERT_EQ(addPropFromAdded(scene.get(), kEnv, n), 0);
    // The record keeps its address, so pointers held elsewhere stay valid, and it keeps its single
    // place in the environment's body list.
    EXPECT_EQ(scene->props[n], first);
    EXPECT_EQ(env()->bodyCount, 1);
    EXPECT_EQ(first->bodyIndex, 0);
    EXPECT_EQ(first->velocity.x, 0.0f);
    EXPECT_EQ(first->resting, 1);
    EXPECT_EQ(first->position.y, 5.0f);

    // Made in another environment, the body leaves the first one.
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), kEnv + 1), 0);
    ASSERT_EQ(addPropFromAdded(scene.get(), kEnv + 1, n), 0);
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_TRUE(isPropInEnv(sceneEnvironment(scene.get(), kEnv + 1), first));
    // TearDown deletes only kEnv, so the second environment has to be removed here, before the
    // body it lists is freed.
    deleteEnvPhysic(scene.get(), kEnv + 1);
}

TEST_F(BodiesTest, RefusalsChangeNothing)
{
    const int n = add(meshtest::cube8());
    ObjectPtr empty(newMeshObject());
    const int e = add(std::move(empty));
    EXPECT_EQ(addPropFromAdded(scene.get(), 9000, n), -1);
    EXPECT_EQ(addPropFromAdded(scene.get(), kEnv + 1, n), -1);  // empty slot
    EXPECT_EQ(addPropFromAdded(scene.get(), kEnv, -1), -1);
    EXPECT_EQ(addPropFromAdded(scene.get(), kEnv, 9000), -1);
    // addedCount is the first index past the last object, the closest value that must still be
    // refused.
    EXPECT_EQ(addPropFromAdded(scene.get(), kEnv, scene->addedCount), -1);
    EXPECT_EQ(addPropFromAdded(scene.get(), kEnv, e), -1);  // no vertex: no body
    EXPECT_EQ(scene->props[e], nullptr);
    EXPECT_EQ(addPropFromClone(scene.get(), kEnv, 20000, 0), -1);
    EXPECT_EQ(addPropFromClone(scene.get(), kEnv, 5, 0), -1);  // not a clone of an added object
    EXPECT_EQ(addPropImpostor(scene.get(), kEnv, 9000, n, {0, 0, 0}, {0, 0, 0}, 0), -1);
    EXPECT_EQ(addPropImpostor(scene.get(), kEnv, 1, 9000, {0, 0, 0}, {0, 0, 0}, 0), -1);
    EXPECT_EQ(addPropFromImpostor(scene.get(), kEnv, nullptr, 0), -1);
    // These checks come after all the refusals, so a body left behind by any one of them would
    // show.
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_EQ(scene->props[n], nullptr);
    EXPECT_EQ(scene->addedPropNumber[n], -666);  // the fresh scene's value: untouched
}

TEST_F(BodiesTest, FullBodyArrayRefusesANewBody)
{
    // The vector has its full size from the start, so the addresses handed to the environment
    // don't change.
    std::vector<PropBody> fillers(kEnvMaxBodies);
    float x = 1000.0f;
    for (PropBody& b : fillers) {
        PropBody_construct(&b);
        // The fillers stand 10 apart, from x = 1010 on, far away from the cube at the origin.
        b.position = {x += 10.0f, 1000, 1000};
        ASSERT_GE(addPropToEnvDefault(env(), &b), 0);
    }
    const int n = add(meshtest::cube8());
    EXPECT_EQ(addPropFromAdded(scene.get(), kEnv, n), -1);
    // The refused body must not stay in the object's slot, where it would look like one that
    // belongs to an environment.
    EXPECT_EQ(scene->props[n], nullptr);
    EXPECT_EQ(env()->bodyCount, kEnvMaxBodies);
    env()->bodyCount = 0;  // the fillers leave before they are destroyed
}

TEST_F(BodiesTest, ClonesAndImpostorsTakeTheFlagAndRestTenSteps)
{
    const int n = add(meshtest::cube8());
    scene->package.addedTags[n] = 4;  // the tag does not choose a clone's shape
    CloneSlot* slot = sceneClone(scene.get(), 7);
    slot->object = int16_t(n);
    // Source kind 2 says that the clone's object number refers to an added object. Without it the
    // add is refused, as the empty clone 5 shows in the refusal test.
    slot->sourceKind = 2;
    slot->position = {1, 2, 3};
    slot->rotation = {0, 90, 0};
    ASSERT_GE(addPropFromClone(scene.get(), kEnv, 7, 2), 0);
    ASSERT_NE(slot->body, nullptr);
    // Flag 2 gives kind 6 with a mesh, whereas the object's tag 4 would have given kind 2 without
    // one.
    EXPECT_EQ(slot->body->shapeKind, 6);
    EXPECT_NE(slot->body->mesh, nullptr);
    // The clone's collision mesh is separate from the added object, which the scene frees on its
    // own.
    EXPECT_NE(slot->body->mesh, scene->addedObjects[n]);
    EXPECT_EQ(slot->body->restCounter, kCloneBodyRestCountdown);
    EXPECT_EQ(slot->body->position.z, 3.0f);
    // A turn of 90 degrees has the scalar part cos 45 = sqrt(0.5). The sign is ignored because a
    // quaternion and its negative stand for the same rotation.
    EXPECT_NEAR(std::fabs(slot->body->orientation.s), std::sqrt(0.5f), 1e-5f);

    struct Row {
        int flag;
        int kind;
        bool mesh;
    };
    // Flag 9 lies outside the known ones and falls back to kind 0 without a mesh instead of being
    // refused.
    for (const Row& row : {Row{0, 3, false}, Row{1, 2, false}, Row{3, 6, true}, Row{9, 0, false}}) {
        ASSERT_GE(addPropImpostor(scene.get(), kEnv, 2, n, {4, 5, 6}, {0, 0, 0}, row.flag), 0) << row.flag;
        const CloneSlot* record = scene->impostorBodies[2];
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->object, n);
        EXPECT_EQ(record->sourceKind, 2);
        EXPECT_EQ(record->body->shapeKind, row.kind) << row.flag;
        EXPECT_EQ(record->body->mesh != nullptr, row.mesh) << row.flag;
        EXPECT_EQ(record->body->treeMesh, nullptr);  // the tree is over the source itself
        EXPECT_EQ(record->body->restCounter, 10);
    }
    // All four rows used impostor number 2, so only one impostor body remains beside the clone's.
    EXPECT_EQ(env()->bodyCount, 2);
}

TEST_F(BodiesTest, HighestLocalYStartsBelowEverything)
{
    ObjectPtr low = box({0, -300000, 0}, {1, -200000, 1});
    // The search starts at -100000, so the box's true top of -200000 is never taken up.
    EXPECT_EQ(getObjectMaxLocalY(low.get()), -100000.0f);
    ObjectPtr tall = box({0, -1, 0}, {1, 4, 1});
    EXPECT_EQ(getObjectMaxLocalY(tall.get()), 4.0f);
    ObjectPtr none(newMeshObject());
    // An object without vertices returns the same start value, so a caller can't tell it from a
    // very low one.
    EXPECT_EQ(getObjectMaxLocalY(none.get()), -100000.0f);
}

}  // namespace
