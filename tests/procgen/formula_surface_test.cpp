// Formula surfaces: the natives through the formula table, the sphere of
// x*x+y*y+z*z, a failed compile, the inside tests and the samplers.
#include "procgen/formula_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "../mesh/mesh_geometry_checks.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "procgen/formula_natives.h"
#include "scene/scene_context.h"
#include "script/runtime/run_script.h"

namespace {

// Ties the construct and destruct calls to a scope, so a test that leaves early through an ASSERT
// still destructs its surface.
struct Formula {
    FormulaSurface s;
    Formula() { FormulaSurface_construct(&s); }
    ~Formula() { FormulaSurface_destruct(&s); }
};

// Each test gets a scene of its own and sees it through the global currentScene as well. The old
// pointer is kept when the fixture is constructed, before SetUp replaces it, and TearDown puts it
// back.
struct FormulaScene : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    void SetUp() override
    {
        installScriptRuntime();
        currentScene = scene.get();
    }
    void TearDown() override
    {
        // The fixture deletes the objects still listed in the two arrays, so a test must not
        // delete an object it has appended. The counts go to zero afterwards, which leaves no
        // freed pointer within the counted range when the scene itself is released.
        for (int i = 0; i < scene->worldCount; i++) deleteMeshObject(scene->worldObjects[i]);
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        scene->worldCount = scene->addedCount = 0;
        currentScene = saved;
    }
    // The outward cube of side 2 centred at `at`, as an added object.
    int addCube(Vector3 at)
    {
        MeshObject* o = newMeshObject();
        buildCubeMeshOutward(o, 2, 2, 2);
        o->position = at;
        computeVertexNormals(o, -1);
        // Must follow the assignment of the position, which the world vertices include: a cube at
        // (5, 0, 0) covers x from 4 to 6 in the world while its own vertices stay within -1 to 1.
        computeObjectWorldVertices(o);
        return appendSceneAddedObject(scene.get(), o);
    }
    float eval(const char* formula, Vector3 p = {0, 0, 0})
    {
        // Every call compiles into a new surface, so no state passes from one formula to the next.
        // The check is an EXPECT because a fatal assertion cannot be used in a function that
        // returns a value.
        Formula f;
        EXPECT_TRUE(compileFormulaProgram(&f.s, formula, "")) << formula << ": " << f.s.message;
        return evaluateFormulaAt(&f.s, p);
    }
};

TEST_F(FormulaScene, NativesAnswerThroughTheFormulaTable)
{
    // Several results differ from the usual meaning of the name. fract(0) is 1, not 0; fact(n)
    // multiplies up to n - 1, so fact(5) is 1*2*3*4 = 24; mod(5.5, 1.5) is 1.5 where fmod gives 1.
    // sup and inf are comparisons that answer 1 or 0, and interval leaves out its upper end. rgb
    // packs bytes: 1*65536 + 2*256 + 3 = 66051. square repeats with period 1, so -0.75 answers
    // like 0.25.
    const std::pair<const char*, float> cases[] = {
        {"fract(0)", 1.0f},
        {"fract(2.25)", 0.25f},
        {"fract(-0.25)", 0.75f},
        {"floor(-1.5)", -1.0f},
        {"floor(2.7)", 2.0f},
        {"fact(5)", 24.0f},
        {"fact(2)", 1.0f},
        {"mod(5.5, 1.5)", 1.5f},
        {"rgb(1, 2, 3)", 66051.0f},
        {"pow(2, 10)", 1024.0f},
        {"inv(4)", 0.25f},
        {"abs(-3)", 3.0f},
        {"sup(2, 1)", 1.0f},
        {"inf(2, 1)", 0.0f},
        {"sat(5, 2)", 2.0f},
        {"interval(1, 0, 2)", 1.0f},
        {"interval(2, 0, 2)", 0.0f},
        {"clamp(5, 0, 2)", 2.0f},
        {"triangular(0.25)", 0.5f},
        {"triangular(0.75)", 0.5f},
        {"square(0.25)", 1.0f},
        {"square(0.75)", 0.0f},
        {"square(-0.75)", 1.0f},
        {"dirac(1, 1.2, 1)", 1.0f},
        {"dirac(1, 2, 1)", 0.0f},
        {"rand(0)", 0.0f},
        {"setAlpha(7)", 0.0f},
        {"textureR(0.5, 0.5)", 0.0f},
        {"textureRnt(900, 0.5, 0.5)", 0.0f},
        {"PI", 3.1415927f},
    };
    for (const auto& [formula, expected] : cases) EXPECT_NEAR(eval(formula), expected, 1e-3f) << formula;
    EXPECT_NEAR(eval("exp(1)"), std::exp(1.0f), 1e-5f);
    EXPECT_NEAR(eval("log(10)"), std::log(10.0f), 1e-5f);
    EXPECT_NEAR(eval("tanh(0.5)+sinh(0.5)+cosh(0.5)"), std::tanh(0.5f) + std::sinh(0.5f) + std::cosh(0.5f), 1e-5f);
    // The value cannot be predicted, so just the half-open range from 0 to 10 is checked; the
    // table above covers the argument 0.
    const float r = eval("rand(10)");
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 10.0f);
}

TEST_F(FormulaScene, TheTableHoldsPiThenFortyNatives)
{
    ScriptBindingTable* t = formulaBindingTable();
    EXPECT_STREQ(t->records[0].text, "");
    EXPECT_EQ(t->records[1].kind, kBindingFloatGlobal);
    EXPECT_STREQ(t->records[1].text, "PI");
    EXPECT_EQ(t->records[2].kind, kBindingEnd);
    // The end mark after PI takes up record 2, so native i sits at record 3 + i. With forty
    // natives the last is record 42 and the second end mark is record 43; adding or moving a
    // native shifts the fixed indices below.
    for (int i = 0; i < kFormulaNativeCount; i++) EXPECT_EQ(t->records[3 + i].kind, kBindingNative) << i;
    EXPECT_EQ(t->records[3 + kFormulaNativeCount].kind, kBindingEnd);
    EXPECT_STREQ(t->records[3].text, "int rand(int n)");
    EXPECT_STREQ(t->records[42].text, "float dirac(float f,float offset,float len)");
}

TEST_F(FormulaScene, ExtraCodeDefinesFunctionsTheFormulaCalls)
{
    Formula f;
    ASSERT_TRUE(compileFormulaProgram(&f.s, "twice(x)+y", "float twice(float v)\n{\nreturn v*2;\n}\n")) << f.s.message;
    // twice(1.5) + 0.25 = 3.25, which shows that the extra code is compiled along with the formula
    // and that x and y reach it.
    EXPECT_FLOAT_EQ(evaluateFormulaAt(&f.s, {1.5f, 0.25f, 0}), 3.25f);
}

TEST_F(FormulaScene, SphereFormulaMeshesASphereWithinOneCell)
{
    Formula f;
    ASSERT_TRUE(compileFormulaProgram(&f.s, "x*x+y*y+z*z", ""));
    const float radius = 3.3f;
    f.s.cellSize = 0.5f;
    // The formula gives the squared distance, so the iso value is the radius squared, 10.89. The
    // sphere is 6.6 across, about 13 cells of 0.5.
    setSurfacePotential(&f.s, radius * radius, 0.0001f);
    EXPECT_EQ(polygonizeFormulaSurface(&f.s, scene.get()), 64 * 64 * 64);
    const MeshObject& m = f.s.mesh;
    EXPECT_STREQ(m.name, "Surfaces");
    ASSERT_GT(m.faceCount, 100);
    for (int v = 0; v < m.vertexCount; v++) {
        const Vector3 p = m.vertices[v].pos;
        // The vertices are stored relative to the mesh's position, so it is added back before
        // measuring the distance from the origin.
        const float d =
            std::sqrt((p.x + m.position.x) * (p.x + m.position.x) + (p.y + m.position.y) * (p.y + m.position.y) +
                      (p.z + m.position.z) * (p.z + m.position.z));
        ASSERT_NEAR(d, radius, 0.5f) << v;
        ASSERT_NEAR(d, radius, 0.01f) << "bisected crossings lie on the sphere";
    }
    // Checked before the volume, because a signed volume means nothing for a mesh with gaps.
    EXPECT_TRUE(meshtest::isClosedByIndex(&m));
    // The sign depends on the winding, which is left open here. The exact sphere has a volume of
    // about 150.5, and the 3 percent allows for flat faces cutting inside the curve.
    const double volume = std::fabs(meshtest::signedVolume(&m));
    EXPECT_NEAR(volume, 4.0 / 3.0 * M_PI * radius * radius * radius, 0.03 * volume);
    // The destructor of Formula still runs after this, so a released surface must also be fit to
    // destruct.
    releaseFormulaSurface(&f.s);
}

TEST_F(FormulaScene, FormulaBelowIsoEverywhereGivesAnEmptyMesh)
{
    Formula f;
    // The formula is the constant -1, below the iso value 0.5 at every point, so no cell edge has
    // a crossing. The mesh still gets its name.
    ASSERT_TRUE(compileFormulaProgram(&f.s, "0-1", ""));
    f.s.cellSize = 2.0f;
    setSurfacePotential(&f.s, 0.5f, 0.0001f);
    polygonizeFormulaSurface(&f.s, scene.get());
    EXPECT_STREQ(f.s.mesh.name, "Surfaces");
    EXPECT_EQ(f.s.mesh.faceCount, 0);
}

TEST_F(FormulaScene, SyntaxErrorLeavesTheAddedObjectUntouched)
{
    const int add = addCube({0, 0, 0});
    ASSERT_GE(add, 0);
    MeshObject* o = scene->addedObjects[add];
    const int faces = o->faceCount, vertices = o->vertexCount;
    // The array's address is compared as well as the counts, since a rebuilt mesh could happen to
    // have the same numbers of faces and vertices.
    MeshFace* const faceArray = o->faces;
    std::string message;
    EXPECT_EQ(createFormulaSurfaceAdded(scene.get(), add, 0, 100, 3, 4, "x*x+(y", "", &message), -1);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(o->faceCount, faces);
    EXPECT_EQ(o->vertexCount, vertices);
    EXPECT_EQ(o->faces, faceArray);
    // Object numbers are checked.
    EXPECT_EQ(createFormulaSurfaceAdded(scene.get(), 99, 0, 100, 3, 4, "x", "", &message), -1);
    EXPECT_EQ(createFormulaSurfaceAdded(scene.get(), -1, 0, 100, 3, 4, "x", "", &message), -1);
}

// Each surface compiles in a machine of its own that is freed afterwards
// (the first one's OPEN, without lines, is the message context's function at
// its end): a second surface whose formula or extra code holds a line too
// long to compile reports its error, in its own function or in none, and
// that report reads no name of the first, freed machine.
TEST_F(FormulaScene, ASecondSurfaceWithALongFormulaLineReportsItsOwnError)
{
    const int add = addCube({0, 0, 0});
    ASSERT_GE(add, 0);
    // Starts at 1 character and grows by 2, so the loop ends at 301.
    std::string formula = "x";
    while (formula.size() <= 300) formula += "+x";
    const std::string longGlobal = "float " + std::string(300, 'g') + ";\n";
    struct Case {
        std::string formula, extraCode, expected;
    } cases[] = {
        {formula, "", "In function LOOP, \"f=x+x+x"},
        {"x*x", longGlobal, ", \"float ggg"},  // outside every function: no function named
    };
    for (const Case& c : cases) {
        // A surface that compiles comes first in each round, so that a machine has already been
        // used and freed when the faulty source is compiled. It also shows that a null message
        // pointer is accepted.
        ASSERT_EQ(createFormulaSurfaceAdded(scene.get(), add, 0, 360, 3, 4, "x*x+y*y+z*z", "", nullptr), 0);
        std::string message;
        EXPECT_EQ(
            createFormulaSurfaceAdded(scene.get(), add, 0, 360, 3, 4, c.formula.c_str(), c.extraCode.c_str(), &message),
            -1);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_NE(message.find("line too long"), std::string::npos) << message;
        if (!c.extraCode.empty()) {
            EXPECT_EQ(message.find("In function"), std::string::npos) << message;
        }
    }
}

TEST_F(FormulaScene, CreateSurfaceAddedReplacesTheObjectInsideOut)
{
    // The polygoniser's own mesh at the same settings (cell 0.5, iso 3.6: not a value the grid corners take, where the
    // strict crossing rule leaves holes).
    Formula f;
    ASSERT_TRUE(compileFormulaProgram(&f.s, "x*x+y*y+z*z", ""));
    f.s.cellSize = 0.5f;
    setSurfacePotential(&f.s, 3.6f, 0.0001f);
    polygonizeFormulaSurface(&f.s, scene.get());
    const double raw = meshtest::signedVolume(&f.s.mesh);
    // A sphere of iso 3.6 has a volume of about 28.6. Without this floor, two nearly empty meshes
    // would pass the comparison of raw and -raw below.
    ASSERT_GT(std::fabs(raw), 20.0);

    const int add = addCube({0, 0, 0});
    // The 360 corresponds to the iso value 3.6 set on the reference surface above, and 3 and 4
    // become the two textures of each face.
    ASSERT_EQ(createFormulaSurfaceAdded(scene.get(), add, 0, 360, 3, 4, "x*x+y*y+z*z", "", nullptr), 0);
    MeshObject* o = scene->addedObjects[add];
    ASSERT_GT(o->faceCount, 50);
    for (int k = 0; k < o->faceCount; k++) {
        ASSERT_EQ(o->faces[k].texture, 3);
        ASSERT_EQ(o->faces[k].texture2, 4);
    }
    EXPECT_LE(o->vertexCount, f.s.mesh.vertexCount) << "welded";
    // The opposite sign is the point of this check: the created object has the reverse winding of
    // the polygoniser's mesh, with the same volume to within 2 percent.
    EXPECT_NEAR(meshtest::signedVolume(o), -raw, 0.02 * std::fabs(raw)) << "turned inside out";
    EXPECT_NEAR(o->position.x, 0.0f, 0.05f);
}

TEST_F(FormulaScene, SceneIsInsideACubeAndOutsidePastAFace)
{
    ASSERT_GE(addCube({5, 0, 0}), 0);
    Vector3 lo, hi;
    // The box is in the object's own coordinates, so its upper x is 1 and not 6.
    localVertexBox(scene->addedObjects[0], &lo, &hi);
    ASSERT_NEAR(hi.x, 1.0f, 1e-5f);
    EXPECT_EQ(eval("Scene(x,y,z)", {5, 0, 0}), 1.0f);
    EXPECT_EQ(eval("Scene(x,y,z)", {5.9f, 0.5f, -0.5f}), 1.0f);
    EXPECT_EQ(eval("Scene(x,y,z)", {6.2f, 0.2f, 0.1f}), 0.0f);
    // Here x lies within the cube's 4 to 6 but y is past its face at 1, so a test along x alone
    // would not be enough.
    EXPECT_EQ(eval("Scene(x,y,z)", {5.2f, 1.2f, 0.1f}), 0.0f);
    EXPECT_EQ(eval("Added(x,y,z,0)", {5, 0, 0}), 1.0f);
    // The number -1 asks about the added objects together, 0 and up name a single one, and other
    // negative numbers match nothing.
    EXPECT_EQ(eval("Added(x,y,z,-1)", {5, 0, 0}), 1.0f);
    EXPECT_EQ(eval("Added(x,y,z,1)", {5, 0, 0}), 0.0f) << "no object 1";
    EXPECT_EQ(eval("Added(x,y,z,-7)", {5, 0, 0}), 0.0f);
    EXPECT_EQ(eval("World(x,y,z,-1)", {5, 0, 0}), 0.0f) << "no world object";
    EXPECT_EQ(eval("World(x,y,z,8192)", {5, 0, 0}), 0.0f);
}

TEST_F(FormulaScene, InsideTestPairsTheCrossings)
{
    MeshObject* o = newMeshObject();
    buildCubeMeshOutward(o, 2, 2, 2);
    computeVertexNormals(o, -1);
    computeObjectWorldVertices(o);
    EXPECT_TRUE(isPointInsideMesh(o, 0.5f, 0.5f, 0.5f, false));
    EXPECT_TRUE(isPointInsideMesh(o, 0.5f, 0.5f, 0.5f, true));
    EXPECT_FALSE(isPointInsideMesh(o, 1.5f, 0.0f, 0.0f, false));
    float c;
    int sign;
    int hits = 0;
    // The line along x through (0.3, 0.2, 0.1) must cross the cube twice, at x = -1 and x = 1. As
    // y and z differ in size, it misses the diagonals of those two sides, where two triangles
    // share an edge. A hit also records its face number in the object.
    for (int f = 0; f < o->faceCount; f++)
        if (segmentFaceHit(o, f, 0, {0.3f, 0.2f, 0.1f}, false, &c, &sign)) {
            hits++;
            EXPECT_EQ(sign, c < 0 ? 1 : -1) << "entering faces face -x";
            EXPECT_EQ(o->hitFace, f);
        }
    EXPECT_EQ(hits, 2);
    // The face count itself is one past the last face and is refused.
    EXPECT_FALSE(segmentFaceHit(o, o->faceCount, 0, {0, 0, 0}, false, &c, &sign));
    // This cube was never appended to the scene, so TearDown does not free it.
    deleteMeshObject(o);
}

TEST(FormulaSamplers, WrapAndBilinearSamples)
{
    // The wrapped range leaves out 0 and includes 1, matching fract(0) = 1 in the formula table.
    EXPECT_EQ(wrapUnit(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(wrapUnit(1.25f), 0.25f);
    EXPECT_FLOAT_EQ(wrapUnit(-0.25f), 0.75f);
    // A 4 x 1 image whose red channel is 0, 50, 100, 200.
    uint8_t pixels[16] = {0, 1, 2, 3, 50, 1, 2, 3, 100, 1, 2, 3, 200, 9, 9, 9};
    // x = 0.999: column 3, whose neighbour in the last column is itself.
    EXPECT_EQ(sampleImageBilinear(pixels, 4, 1, 4, 0, 0.999f, 0.5f), 200);
    // 0.375 * 4 = 1.5, halfway between column 1 (50) and column 2 (100), which gives 75. Columns
    // are thus counted from their left edge, with no half-pixel shift.
    EXPECT_EQ(sampleImageBilinear(pixels, 4, 1, 4, 0, 0.375f, 0.5f), 75);
    EXPECT_EQ(sampleImageBilinear(pixels, 4, 1, 4, 3, 0.999f, 0.5f), 9);
    EXPECT_EQ(sampleImageBilinear(nullptr, 4, 1, 4, 0, 0.5f, 0.5f), 0);
    EXPECT_EQ(sampleImageBilinear(pixels, 4, 1, 4, 0, NAN, 0.5f), 0);
    // A 2 x 2 x 2 volume (height 4): slice 1 is all 100.
    uint8_t volume[2 * 4 * 4] = {};
    // A slice has 2 * 2 = 4 pixels of 4 bytes, so pixels 4 to 7 make up slice 1, and this sets
    // their channel 0.
    for (int t = 4; t < 8; t++) volume[t * 4] = 100;
    // 0.25 * 2 = 0.5, halfway between slice 0 (0) and slice 1 (100).
    EXPECT_EQ(sampleImageTrilinear(volume, 2, 4, 0, 0.1f, 0.1f, 0.25f), 100 / 2);
    EXPECT_EQ(sampleImageTrilinear(volume, 2, 4, 0, 0.1f, 0.1f, 0.75f), 100) << "the last slice blends with itself";
    // A width of 2 needs a height of 2 * 2 = 4 for two slices. Height 3 does not fit and answers
    // 255, unlike the 0 that the bilinear sampler gives for a null image.
    EXPECT_EQ(sampleImageTrilinear(volume, 2, 3, 0, 0.1f, 0.1f, 0.75f), 255) << "not a volume";
}

}  // namespace
