// findWOInsider between a room and an exterior object decided by real
// segment hits: the segment towards the exterior's centre meets its wall
// before the room's, so the point belongs to the exterior object (without
// hits it would fall back to the room).
#include "scene/scene_lookup.h"

#include <gtest/gtest.h>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "scene/scene_context.h"

namespace {

MeshObject* placedBox(int kind, Vector3 lo, Vector3 hi)
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, hi.x - lo.x, hi.y - lo.y, hi.z - lo.z);
    o->kind = kind;
    o->position = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    computeObjectWorldVertices(o);
    const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
    for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
    return o;
}

TEST(SceneLookupSegments, TheNearerWallHitDecidesForTheExterior)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    const int room = appendSceneWorldObject(scene.get(), placedBox(kMeshKindEmpty, {-20, -20, 8}, {20, 20, 40}));
    const int exterior = appendSceneWorldObject(scene.get(), placedBox(kMeshKindExterior, {0, 0, 0}, {10, 10, 10}));
    // (5, 5, 11): inside the room, 1 from the exterior's wall at z = 10 and 3
    // from the room's wall at z = 8 along the segment to (5, 5, 5).
    EXPECT_EQ(findWOInsider(scene.get(), {5, 5, 11}), exterior);
    // Farther into the room the exterior's grown box no longer holds the point.
    EXPECT_EQ(findWOInsider(scene.get(), {5, 5, 20}), room);
    for (int i = 0; i < scene->worldCount; i++) deleteMeshObject(scene->worldObjects[i]);
    scene->worldCount = 0;
}

}  // namespace
