// The scene id an object was made under goes with it: construction gives 0,
// copies and the settings copy carry it, and the operations that build a new
// object from an old one hand the source's id to the result.
#include <gtest/gtest.h>

#include <functional>

#include "mesh/bump_tessellation.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/mesh_decimation.h"
#include "mesh/mesh_object.h"
#include "mesh/scale_remesh.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

TEST(SceneIdCarry, NewObjectsStartAtZeroAndCopiesCarryTheId)
{
    ObjectPtr source = meshtest::cube24();
    EXPECT_EQ(source->sceneId, 0);
    source->sceneId = 9;
    ObjectPtr copy(MeshObject_duplicate(source.get()));
    EXPECT_EQ(copy->sceneId, 9);
    ObjectPtr target(newMeshObject());
    copyObjectSettings(target.get(), source.get());
    EXPECT_EQ(target->sceneId, 9);
    MeshObject_construct(target.get());  // construction resets it
    EXPECT_EQ(target->sceneId, 0);
}

TEST(SceneIdCarry, ResultsOfTheRebuildingOperationsKeepTheSourceId)
{
    struct Row {
        const char* name;
        std::function<MeshObject*(MeshObject*)> run;
    };
    const Row rows[] = {
        {"remeshCoplanarWelded", [](MeshObject* o) { return remeshCoplanarWelded(o); }},
        {"simplifyMeshOnce", [](MeshObject* o) { return simplifyMeshOnce(o); }},
        {"remeshAtScale", [](MeshObject* o) { return remeshAtScale(o, 2.0f); }},
        {"tessellateIntoFaceIslands", [](MeshObject* o) { return tessellateIntoFaceIslands(o); }},
    };
    for (const Row& r : rows) {
        ObjectPtr source = meshtest::cube24();
        source->sceneId = 4;
        ObjectPtr out(r.run(source.get()));
        ASSERT_TRUE(out) << r.name;
        EXPECT_GT(out->faceCount, 0) << r.name;
        EXPECT_EQ(out->sceneId, 4) << r.name;
    }
}

}  // namespace
