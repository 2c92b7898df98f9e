// The metaball, marching-object and formula-surface natives called from
// scripts: the acceptance area of the metaball elements, the
// reset that keeps tubes, the field's direction, the polygonised sphere and
// its copy into the scene; marching objects from an image variable; added
// objects from a formula, appended or rebuilt in place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "natives/draw_callbacks.h"
#include "procgen/metaballs.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "tests/natives/script_cases.h"
#include "tests/render/device/gl_context.h"

namespace {

// The polygonisations build vertex buffers: the tests run with a GL context.
class FieldSurfaceNatives : public GlTest {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;

    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        if (!scriptMetaballs) constructStaticMetaballSets();
        scriptMetaballs->sphereCount = scriptMetaballs->tubeCount = 0;
        // The acceptance area's start values: the origin, radius^2 10.
        run("metaballReset(0,0,0,3.16227766);");
    }
    void TearDown() override
    {
        run("metaballFree();");
        for (int i = 0; i < std::min(scene->addedCount, kSceneAddedObjects); i++) {
            deleteMeshObject(scene->addedObjects[i]);
            scene->addedObjects[i] = nullptr;
        }
        scene->addedCount = 0;
        currentScene = saved;
    }
    static std::string run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

TEST_F(FieldSurfaceNatives, ElementsOutsideTheAcceptanceAreaAreDropped)
{
    EXPECT_EQ(run("echoInt(metaballSub(3,0,0,1));\nechoInt(metaballSub(4,0,0,1));\n"
                  "vector a = {0, 0, 3};\nvector far = {50, 0, 0};\nvector far2 = {0, 60, 0};\n"
                  "metaballSubV(a,2);\nmetaballAddV(far,2);\n"
                  "metaballSubTube(far,a,1,1);\nmetaballAddTube(far,far2,1,1);"),
              "0\n0\n");
    const MetaballSet* set = scriptMetaballs;
    ASSERT_EQ(set->sphereCount, 2);
    EXPECT_EQ(set->spheres[0].negative, 1);
    EXPECT_FLOAT_EQ(set->spheres[0].centre.x, 3.0f);
    EXPECT_FLOAT_EQ(set->spheres[0].weight, 1000.0f);
    EXPECT_FLOAT_EQ(set->spheres[1].weight, 2000.0f);
    // A tube with one end inside is kept whole; one with both ends outside is not.
    ASSERT_EQ(set->tubeCount, 1);
    EXPECT_EQ(set->tubes[0].negative, 1);
    EXPECT_FLOAT_EQ(set->tubes[0].a.x, 50.0f);
}

TEST_F(FieldSurfaceNatives, AResetEmptiesTheSpheresAndKeepsTheTubes)
{
    const std::string s =
        "vector a = {-1, 0, 0};\nvector b = {1, 0, 0};\nvector p = {0.5, 0.5, 0};\n"
        "metaballAddTube(a,b,1,1);\nmetaballAdd(0,1,0,1);\n"
        "echoFloat(metaballPotential(p));\nmetaballReset(0,0,0,1);\n"
        "echoFloat(metaballPotential(p));\nmetaballAdd(0,1,0,1);\necho"
        "Float(metaballPotential(p));";
    const std::vector<double> v = echoedNumbers(run(s));
    ASSERT_EQ(v.size(), 3u);
    // The tube alone: 1000 / 0.5^2; the ball at (0, 1, 0) adds 1000 / 0.5.
    EXPECT_NEAR(v[0], 4000 + 2000, 1.0);
    EXPECT_NEAR(v[1], 4000, 1.0);
    EXPECT_NEAR(v[2], 4000, 1.0);  // the new area (radius 1) drops the ball at distance 1
    EXPECT_EQ(scriptMetaballs->tubeCount, 1);
}

TEST_F(FieldSurfaceNatives, TheGradientJustOutsideASpherePointsAwayFromItsCentre)
{
    const std::string s =
        "vector p = {1, 2, 3.6};\nvector g = {9, 9, 9};\nmetaballGradiant(p,g);\nechoCells(g);\n"
        "metaballReset(0,0,0,100);\nmetaballAdd(1,2,3,0.5);\nmetaballGradiant(p,g);\nechoCells(g);\n"
        "vector q = {1.3, 2.4, 3};\nmetaballGradiant(q,g);\nechoCells(g);";
    const std::vector<double> v = echoedNumbers(run(s));
    ASSERT_EQ(v.size(), 9u);
    // No element: no direction.
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    EXPECT_NEAR(v[3], 0, 1e-5);
    EXPECT_NEAR(v[4], 0, 1e-5);
    EXPECT_NEAR(v[5], 1, 1e-5);
    EXPECT_NEAR(v[6], 0.6, 1e-5);
    EXPECT_NEAR(v[7], 0.8, 1e-5);
    EXPECT_NEAR(v[8], 0, 1e-5);
}

TEST_F(FieldSurfaceNatives, APolygonisedSphereHasItsVerticesAtTheIsoRadius)
{
    // Weight 1000, iso 250: the surface lies where 1000 / d^2 = 250, d = 2;
    // cells of 0.8 (percent 8) keep it within the polygoniser's reach of 3
    // cells around each ball.
    run("metaballReset(0,0,0,100);\nmetaballAdd(1,0,-1,1);\nmetaballCalculate(0.25,8,0);\ndrawAddedSetMetaball();");
    const MetaballSet* set = scriptMetaballs;
    ASSERT_TRUE(set->meshBuilt);
    const MeshObject& m = set->mesh;
    ASSERT_GT(m.faceCount, 20);
    const float cell = 0.8f;
    for (int v = 0; v < m.vertexCount; v++) {
        const Vector3 p{m.vertices[v].pos.x + m.position.x - 1, m.vertices[v].pos.y + m.position.y,
                        m.vertices[v].pos.z + m.position.z + 1};
        ASSERT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 2.0f, cell) << v;
    }
    EXPECT_EQ(drawCallbackState.drawObject, kDrawMetaball);
    EXPECT_EQ(drawMetaballBuffer, &scriptMetaballs->buffer);
    // The copy into the scene: the mesh's position, the textures given.
    EXPECT_EQ(run("echoInt(metaballUploadAdded(7,8));"), "0\n");
    ASSERT_EQ(scene->addedCount, 1);
    const MeshObject* o = scene->addedObjects[0];
    EXPECT_EQ(o->faceCount, m.faceCount);
    EXPECT_FLOAT_EQ(o->position.x, m.position.x);
    EXPECT_EQ(o->faces[0].texture, 7);
    EXPECT_EQ(o->faces[0].texture2, 8);
    run("metaballFree();");
    EXPECT_EQ(drawMetaballBuffer, nullptr);
    EXPECT_EQ(run("echoInt(metaballUploadAdded(7,8));"), "-1\n");
}

// A 16 x 16 image of 4-byte pixels with an opaque disc of radius 5.
const char* const kImage = "char img[1024];\nint count;\n";
const char* const kDisc =
    "int x;\nint y;\nfor(y=0;y<16;y++)\n{\nfor(x=0;x<16;x++)\n{\n"
    "img[(y*16+x)*4]=0;\nif ((x-8)*(x-8)+(y-8)*(y-8)<25) img[(y*16+x)*4]=255;\n}\n}\n";

TEST_F(FieldSurfaceNatives, MarchingObjectsComeFromAnImageVariable)
{
    selectedAddedObject = -1;
    selectedObject = nullptr;
    EXPECT_EQ(run(std::string(kDisc) + "echoInt(updateMarching(\"img\",16,16,1,3,0));\n"
                                       "echoInt(newMarching(\"count\",16,16,1,3,0));\n"
                                       "echoInt(newMarching(\"none\",16,16,1,3,0));\n"
                                       "echoInt(newMarching(\"img\",17,16,1,3,0));\n"
                                       "setMarchingFX(0);\nsetMarchingOption(0);\n"
                                       "echoInt(newMarching(\"img\",16,16,1,3,0));",
                  kImage),
              "-666\n-1\n-1\n-1\n0\n");
    ASSERT_EQ(scene->addedCount, 1);
    const MeshObject* first = scene->addedObjects[0];
    ASSERT_GT(first->faceCount, 0);
    EXPECT_EQ(first->faces[0].texture, 3);
    // With the object selected, updateMarching rebuilds it in its slot.
    selectedAddedObject = 0;
    selectedObject = scene->addedObjects[0];
    EXPECT_EQ(run(std::string(kDisc) + "echoInt(updateMarching(\"img\",16,16,2,4,0));", kImage), "0\n");
    ASSERT_EQ(scene->addedCount, 1);
    EXPECT_EQ(scene->addedObjects[0]->faces[0].texture, 4);
    selectedAddedObject = -1;
    selectedObject = nullptr;
}

TEST_F(FieldSurfaceNatives, AFormulaSurfaceIsAppendedAtTheCountAndRebuiltBelowIt)
{
    const char* formula = "echoInt(createSurfaceAdded(0,100,0,5,6,\"100-(x*x+y*y+z*z)\",\"\"));\n";
    EXPECT_EQ(run(formula), "0\n");
    ASSERT_EQ(scene->addedCount, 1);
    const MeshObject* o = scene->addedObjects[0];
    ASSERT_GT(o->faceCount, 0);
    EXPECT_EQ(o->faces[0].texture, 5);
    const int coarse = o->faceCount;
    // Rebuilt in place with cells of 0.5: the count stays, the mesh is finer.
    EXPECT_EQ(run("echoInt(createSurfaceAdded(0,0,0,5,6,\"100-(x*x+y*y+z*z)\",\"\"));"), "0\n");
    ASSERT_EQ(scene->addedCount, 1);
    EXPECT_GT(scene->addedObjects[0]->faceCount, coarse * 10);
    // Past the count, and a formula that does not compile when appending.
    EXPECT_EQ(run("echoInt(createSurfaceAdded(5,100,0,5,6,\"x\",\"\"));\n"
                  "echoInt(createSurfaceAdded(1,100,0,5,6,\"x*(\",\"\"));"),
              "-1\n-1\n");
    EXPECT_EQ(scene->addedCount, 1);
}

}  // namespace
