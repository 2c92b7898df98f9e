// The pattern, pointer and brush natives through scripts: crossings, the
// digit library and slot checks, saved shapes, text cut to the script's
// buffer; picks read back after hits and misses; brush selection, settings
// and strokes on an added object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "render/device/render_device.h"
#include "scene/pointer_pick.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "ui/brush.h"
#include "ui/symbol_recognition.h"

namespace {

// Arrays shared by the pattern scripts: S holds segment starts and E segment ends, up to 300 each.
// The three bytes of small leave room for two characters and the terminator, which the cut-text
// case relies on.
const char* const kDrawingGlobals = "vector S[300];\nvector E[300];\nchar t[64];\nchar small[3];\n";

// Statements setting segment i of S and E.
std::string segment(int i, float x1, float y1, float x2, float y2)
{
    // The default stream format writes whole floats without a decimal point, so segment(0, 50, 20,
    // 250, 20) begins "S[0].x=50;S[0].y=20;".
    std::ostringstream s;
    s << "S[" << i << "].x=" << x1 << ";S[" << i << "].y=" << y1 << ";E[" << i << "].x=" << x2 << ";E[" << i
      << "].y=" << y2 << ";";
    return s.str();
}

// Each call is a program of its own, so a script has to fill and register S and E again before
// using them. Engine globals such as patternStore, patternSettings and brushState outlive it, and
// the tests read them afterwards. A failed script is reported without ending the test, so cleanup
// further down still runs.
std::string run(const std::string& statements)
{
    ScriptRunCapture r = runOpenBody(kDrawingGlobals, statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    return r.output;
}

// A triangle in z = depth facing the camera at the origin.
MeshObject* plate(float depth)
{
    // The corners (-1,-1), (3,-1) and (-1,3) put the sloping edge on x + y = 2, so a ray along +z
    // from the origin meets the inside of the face at (0, 0, depth). The caller stores the
    // returned object in a scene, whose fixture deletes it.
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 1);
    o->vertices[0].pos = {-1, -1, depth};
    o->vertices[1].pos = {3, -1, depth};
    o->vertices[2].pos = {-1, 3, depth};
    for (int k = 0; k < 3; ++k) o->faces[0].v[k] = k;
    refreshFaceVertexPointers(o);
    o->faces[0].normal = {0.0f, 0.0f, -1.0f};
    for (int k = 0; k < 3; ++k) o->vertices[k].normal = {0.0f, 0.0f, -1.0f};
    // Comes last, once positions and normals are set; moving a vertex afterwards would call for it
    // again.
    computeObjectWorldVertices(o);
    return o;
}

// Puts a scene of its own in place of the global currentScene for each test. Tests append plates
// as raw pointers and raise the matching count; TearDown deletes what the counts cover, so an
// object stored without raising its count would leak.
struct SceneNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
        scene->cameraEye = {0.0f, 0.0f, 0.0f};
        // The pick and the brush are globals, so a hit or a selection left by an earlier test
        // would otherwise show up in this one.
        pointerPick = PointerPick{};
        resetBrush();
    }
    void TearDown() override
    {
        // Both halves of the comma expression belong to the loop: the object is deleted, then its
        // entry cleared. This runs while the fixture's scene is still the current one and still
        // alive.
        for (int n = 0; n < scene->worldCount; ++n)
            deleteMeshObject(scene->worldObjects[n]), scene->worldObjects[n] = nullptr;
        for (int n = 0; n < scene->addedCount; ++n)
            deleteMeshObject(scene->addedObjects[n]), scene->addedObjects[n] = nullptr;
        scene->worldCount = scene->addedCount = 0;
        currentScene = saved;
        resetBrush();
    }
};

}  // namespace

TEST(PatternNatives, CrossingsLibraryAndSlotChecks)
{
    // Starts from the default settings, which are global and may have been changed by another
    // test.
    patternSettings = PatternSettings{};
    const std::string x = segment(0, 0, 0, 100, 100) + segment(1, 0, 100, 100, 0) + "patternRegister(\"S\",\"E\");";
    // The two diagonals cross at (50, 50). A count of 0 has no segments to cross, and a count of
    // 500, more than the 300 entries of the arrays, still gives an answer.
    EXPECT_EQ(run(x + "echoInt(patternHasIntersections(2));echoInt(patternHasIntersections(0));"
                      "echoInt(patternHasIntersections(500));"),
              "1\n0\n1\n");
    // These segments share only the end point (100, 100), and a common end does not count as a
    // crossing.
    EXPECT_EQ(run(segment(0, 0, 0, 100, 100) + segment(1, 100, 100, 200, 0) +
                  "patternRegister(\"S\",\"E\");echoInt(patternHasIntersections(2));"),
              "0\n");
    // The store's slots end at 2047, so 2048 and -1 read as -1. Slot 7 is given 65537 and reads
    // back 1, its low 16 bits.
    EXPECT_EQ(run("echoInt(patternSetNumbers());echoInt(patternGetAffect(4));echoInt(patternGetAffect(2048));"
                  "echoInt(patternGetAffect(-1));echoInt(patternSetAffect(2048,5));echoInt(patternSetAffect(7,65537));"
                  "echoInt(patternGetAffect(7));"),
              "72\n1\n-1\n-1\n0\n0\n1\n");
    // A slot against the drawing it was made from; slots outside the store give 0.
    EXPECT_EQ(run(x + segment(2, 0, 50, 100, 60) +
                  "patternCalculate(10,3);echoInt(patternCompare(10,3));"
                  "echoInt(patternCalculate(2048,3));echoInt(patternCompare(-1,3));"
                  "strcpy(t,\"keep\");echoInt(patternGet(5000,t));echoText(t);patternGet(10,t);"),
              "0\n0\n0\n0\nkeep\n");
    char expected[64];
    // Slot 10 still holds the features calculated by the previous script. The next one calculates
    // the same drawing again, so its text must match these five numbers.
    const int16_t* b = patternStore[10].features;
    std::snprintf(expected, sizeof expected, "%d %d %d %d %d\n", b[0], b[1], b[2], b[3], b[4]);
    EXPECT_EQ(run(x + segment(2, 0, 50, 100, 60) + "patternCalculate(10,3);patternGet(10,t);echoText(t);"), expected);
    // Symbol keys past the count give -1; two symbols 100 apart.
    const std::string two = segment(0, 0, 0, 0, 50) + segment(1, 0, 50, 0, 100) + segment(2, 100, 0, 100, 50) +
                            segment(3, 100, 50, 100, 100) + "patternRegister(\"S\",\"E\");";
    // Segments 0 and 1 form the stroke at x = 0, segments 2 and 3 the one at x = 100. Symbol 1
    // therefore starts at 2 and ends at 4, one past its last segment. Deleting the last symbol
    // returns the segment count that remains: 2 from 4, then 0 from 2.
    EXPECT_EQ(run(two + "echoInt(patternAlphaNumSingleStart(4,1));echoInt(patternAlphaNumSingleEnd(4,1));"
                        "echoInt(patternAlphaNumSingleStart(4,2));echoInt(patternAlphaNumSingleEnd(4,-1));"
                        "echoInt(patternDeleteLastSymbol(4));echoInt(patternDeleteLastSymbol(2));"),
              "2\n4\n-1\n-1\n2\n0\n");
    // Recognised text is cut to the script's buffer and always ended.
    const std::string three = two + segment(4, 200, 0, 200, 50) + segment(5, 200, 50, 200, 100);
    // Segments 4 and 5 are set after patternRegister has run and still give a third letter, so the
    // natives read the registered arrays when called. The result 65 is the code of 'A'. A count of
    // 0 returns 0 and leaves an empty string.
    EXPECT_EQ(run(three + "patternCompareFormattedAlphaNum(6,small,\"AZ09\");echoInt(strlen(small));"
                          "echoInt(patternCompareFormattedAlphaNum(6,t,\"unknown\"));echoText(t);"
                          "echoInt(patternCompareAlphaNum(0,t));echoInt(strlen(t));"),
              "2\n65\nAAA\n0\n0\n");
    // A closed program's registration is forgotten: the next program's arrays
    // of the same names are not read until it registers them.
    run(x);
    // Calls runOpenBody directly to declare its own S and E. The segments do cross, so an answer
    // of 1 would mean the old registration was still in use.
    ScriptRunCapture r =
        runOpenBody("vector S[2];\nvector E[2];\n",
                    segment(0, 0, 0, 100, 100) + segment(1, 0, 100, 100, 0) + "echoInt(patternHasIntersections(2));");
    EXPECT_EQ(r.output, "0\n") << r.errors;
    // Probe counts are clamped.
    run("patternSetting(100000);");
    EXPECT_EQ(patternSettings.probeCount, kPatternMaxProbes);
    run("patternSetting(-5);");
    EXPECT_EQ(patternSettings.probeCount, 1);
    // The last script left a probe count of 1, which would carry over into later tests.
    patternSettings = PatternSettings{};
}

TEST(PatternNatives, SavedShapeIsNormalisedByItsLargerExtent)
{
    char folder[] = "/tmp/kru-pattern-XXXXXX";
    // Stops before packageFolder is changed, so a failure here leaves nothing to restore.
    ASSERT_NE(mkdtemp(folder), nullptr);
    char savedFolder[sizeof packageFolder];
    std::snprintf(savedFolder, sizeof savedFolder, "%s", packageFolder);
    std::snprintf(packageFolder, sizeof packageFolder, "%s", folder);
    run(segment(0, 50, 20, 250, 20) + segment(1, 250, 20, 250, 120) +
        "patternRegister(\"S\",\"E\");"
        "echoInt(patternSaveShape(2,7,3));");
    std::ifstream in(std::string(folder) + "/file_7.h");
    std::stringstream text;
    text << in.rdbuf();
    // The extents are 200 in x and 100 in y, so both axes are divided by 200 after moving the
    // minimum (50, 20) to zero: (250, 120) becomes (1.0, 0.5). The base data holds the third
    // argument, 3, and the segment count, 2.
    EXPECT_EQ(text.str(),
              "int basedata_7[2]={ 3, 2 };\nfloat vects_7[2][4]={\n{0.000,0.000,1.000,0.000},\n"
              "{1.000,0.000,1.000,0.500}\n};\n");
    std::ifstream header(std::string(folder) + "/fileheader.h");
    std::string line;
    std::getline(header, line);
    EXPECT_EQ(line, "\t\t#include \"numbs/file_7.h\"");
    std::ifstream proc(std::string(folder) + "/fileheaderproc.h");
    std::getline(proc, line);
    EXPECT_EQ(line, "\t\tregisterkey(7,basedata_7,vects_7);");
    // A folder that does not open: 0 and nothing written.
    std::snprintf(packageFolder, sizeof packageFolder, "%s/missing", folder);
    EXPECT_EQ(run("patternRegister(\"S\",\"E\");echoInt(patternSaveShape(2,8,3));"), "0\n");
    std::snprintf(packageFolder, sizeof packageFolder, "%s", savedFolder);
    for (const char* f : {"/file_7.h", "/fileheader.h", "/fileheaderproc.h"})
        std::remove((std::string(folder) + f).c_str());
    // rmdir takes only an empty folder, so the three written files are removed first.
    rmdir(folder);
}

TEST_F(SceneNatives, PointerReadsBackHitsAndMisses)
{
    scene->worldObjects[scene->worldCount++] = plate(7.5f);
    scene->addedObjects[scene->addedCount++] = plate(7.5f);
    // Both plates lie at 7.5, and the tie goes to the world object. The second ray, along +y, runs
    // parallel to them and misses. The object number is 0 for the hit and for the miss, so the
    // face of -1 is what tells them apart. A zero width and height is refused with 0.
    EXPECT_EQ(run("vector u;\nvector r;\nu.z=1.0;echoInt(setPointerVector(u));echoInt(getPointerNum());"
                  "echoInt(getPointerNumFace());echoInt(isPointerWorld());echoInt(isPointerAdded());"
                  "getPointerVector(r);echoFloat(r.z);u.z=0.0;u.y=1.0;echoInt(setPointerVector(u));"
                  "echoInt(getPointerNum());echoInt(getPointerNumFace());echoInt(isPointerWorld());"
                  "echoInt(isPointerAdded());echoInt(setPointerXYWH(5,5,0,0));"),
              "1\n0\n0\n1\n0\n7.5\n0\n0\n-1\n0\n0\n0\n");
}

TEST_F(SceneNatives, BrushSelectionSettingsAndStrokes)
{
    scene->addedObjects[scene->addedCount++] = plate(7.5f);
    MeshObject* o = scene->addedObjects[0];
    EXPECT_EQ(run("echoInt(brushSet(5));echoFloat(brushScale());echoFloat(brushForce());brushSetScale(0.5);"
                  "brushSetForce(0.25);echoFloat(brushScale());echoFloat(brushForce());brushSetKoef(9.0);"
                  "brushSetMethod(1);brushEnablePointer(0);"),
              "0\n0.4\n0.02\n0.5\n0.25\n");
    // The scene has a single added object, so selecting number 5 returns 0 and leaves none
    // selected.
    EXPECT_EQ(brushState.object, -1);
    EXPECT_EQ(brushState.splitFactor, 9.0f);
    EXPECT_EQ(brushState.splitMethod, 1);
    // A face outside the object does nothing but is recorded.
    EXPECT_EQ(run("vector p;\nvector q;\np.x=-1.0;p.y=-1.0;p.z=7.5;brushSet(0);echoInt(brushApplyFace(3,p));"
                  "echoInt(brushGetFace());"),
              "0\n3\n");
    // The object's only face is 0, so the stroke on face 3 moved no vertex.
    EXPECT_EQ(o->vertices[0].pos.z, 7.5f);
    EXPECT_EQ(brushState.object, 0);
    // A stroke at the first corner moves it by the force along its normal.
    run("vector p;\nvector q;\np.x=-1.0;p.y=-1.0;p.z=7.5;brushSet(0);brushApply(p);brushApplyFace(0,p);"
        "brushGetPointer(q);echoFloat(q.x);");
    // Two strokes of 0.25; the second along the normal the first one tilted.
    EXPECT_NEAR(scene->addedObjects[0]->vertices[0].pos.z, 7.5f - 0.5f, 0.01f);
    // The stroke on face 0 replaces the 3 recorded by the refused one.
    EXPECT_EQ(brushState.lastFace, 0);
}

TEST_F(SceneNatives, ScreenPicksAlongTheViewRay)
{
    // View and projection identity: pixel (50, 50) of a 100 x 100 screen looks along +z.
    RenderDevice* d = &renderDevice;
    // The device and the screen size are globals that the fixture does not restore. The checks
    // below are all EXPECT, so a failing one still reaches the restoring lines at the end.
    const Matrix4 view = d->matrices[kViewMatrix], projection = d->projectionCopy;
    const float pick = d->pickOffsetX;
    const ScreenSize screen = screenSize;
    mat4Identity(&d->matrices[kViewMatrix]);
    mat4Identity(&d->projectionCopy);
    d->pickOffsetX = 0.0f;
    screenSize = {100, 100};
    scene->worldObjects[scene->worldCount++] = plate(7.5f);
    scene->addedObjects[scene->addedCount++] = plate(9.0f);
    // Pixel (100, 100) of a 200 x 200 area is its centre again and hits, while the ray of corner
    // pixel (0, 0) misses and sets the face to -1. An area of zero width gives 0.
    EXPECT_EQ(
        run("vector r;\nechoInt(setPointerXY(50,50));echoInt(isPointerWorld());getPointerVector(r);echoFloat(r.z);"
            "echoInt(setPointerXYWH(100,100,200,200));echoInt(setPointerXY(0,0));echoInt(getPointerNumFace());"
            "echoInt(setPointerXYWH(50,50,0,100));"),
        "1\n1\n7.5\n1\n0\n-1\n0\n");
    const float z0 = scene->addedObjects[0]->vertices[0].pos.z;
    // Brush positions are fractions of the screen, with 0.5 the middle. The pick lands at z = 9
    // although the world plate at 7.5 is nearer, because the brush works on the selected added
    // object. After the miss the face still reads 0, so only the return value shows it.
    EXPECT_EQ(run("vector q;\nbrushSet(0);echoInt(brushCalc2D(0.5,0.5));echoInt(brushGetFace());brushGetPointer(q);"
                  "echoFloat(q.z);echoInt(brushCalc2D(0.0,0.0));echoInt(brushGetFace());"),
              "1\n0\n9\n0\n0\n");
    EXPECT_EQ(scene->addedObjects[0]->vertices[0].pos.z, z0);  // a pick alone changes nothing
    // Unlike brushCalc2D, a hit here also strokes the object, so the corner's z must differ from
    // z0.
    EXPECT_EQ(run("brushSet(0);echoInt(brushApply2D(0.5,0.5));echoInt(brushApply2D(0.0,0.0));"), "1\n0\n");
    EXPECT_NE(scene->addedObjects[0]->vertices[0].pos.z, z0);
    d->matrices[kViewMatrix] = view;
    d->projectionCopy = projection;
    d->pickOffsetX = pick;
    screenSize = screen;
}
