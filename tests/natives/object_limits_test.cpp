// Natives that multiply a count from a script stay within the object limits
// and the program's allocation limit: primitives of huge resolutions are
// refused with -1 before anything is allocated, and repeated brush strokes,
// each of which splits every stretched face into four, stop splitting at the
// limit instead of growing until memory runs out.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "script/runtime/script_allocations.h"
#include "tests/natives/script_cases.h"
#include "tests/procgen/duzazedov_harness.h"
#include "ui/brush.h"

namespace {

using duzazedov_harness::resetScene;

int64_t peakBytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_maxrss) * 1024;
}

class ObjectLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = currentScene;
        currentScene = resetScene();
        resetBrush();
    }
    void TearDown() override
    {
        setScriptAllocationLimit(0);
        resetBrush();
        currentScene = saved;
        resetScene();
    }
    std::string run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    SceneContext* saved = nullptr;
};

// Each would ask for 1 GB to 16 GB of records in one allocation.
TEST_F(ObjectLimits, HugePrimitiveResolutionsAreRefused)
{
    const int64_t before = peakBytes();
    EXPECT_EQ(run("echoInt(newSphere(1.0,4095));echoInt(newGrid(4.0,4.0,4096));echoInt(newTore(1.0,0.5,4096));"
                  "echoInt(newSphere(1.0,1449));echoInt(newGrid(4.0,4.0,32767));echoInt(newTore(1.0,0.5,1183));"
                  "echoInt(newSphere(1.0,8));"),
              "-1\n-1\n-1\n-1\n-1\n-1\n0\n");
    EXPECT_EQ(mainScene.addedCount, 1);
    EXPECT_LT(peakBytes() - before, int64_t(64) << 20);
}

// The program's allocation limit bounds one object's records too: a sphere
// of 64 segments takes 4,097 vertices and 8,064 faces.
TEST_F(ObjectLimits, PrimitivesPastTheProgramsAllocationLimitAreRefused)
{
    const int64_t sphere = 4097 * int64_t(sizeof(MeshVertex)) + 8064 * int64_t(sizeof(MeshFace));
    setScriptAllocationLimit(sphere - 1);
    EXPECT_EQ(run("echoInt(newSphere(1.0,64));echoInt(newSphere(1.0,32));"), "-1\n0\n");
    setScriptAllocationLimit(sphere);
    EXPECT_EQ(run("echoInt(newSphere(1.0,64));"), "1\n");
    ASSERT_EQ(mainScene.addedCount, 2);
    EXPECT_EQ(mainScene.addedObjects[1]->faceCount, 8064);
}

// Without a limit the grid's 32 faces became 128, 512, ... 8,388,608 after
// nine strokes. With a 16 MB allocation limit the splits stop where the next
// one would pass it: 32,768 faces (131,072 would take 16 MB of faces alone).
TEST_F(ObjectLimits, RepeatedBrushStrokesStopSplittingAtTheLimit)
{
    const int64_t limit = int64_t(16) << 20;
    setScriptAllocationLimit(limit);
    std::string strokes;
    for (int i = 0; i < 14; ++i) strokes += "echoInt(brushApplyFace(0,p));";
    const int64_t before = peakBytes();
    const std::string out =
        run("newGrid(4.0,4.0,4);brushSet(0);brushSetKoef(0.5);p.x=0.0;p.y=0.0;p.z=0.0;" + strokes, "vector p;\n");
    std::string zeros;
    for (int i = 0; i < 14; ++i) zeros += "0\n";
    EXPECT_EQ(out, zeros);
    ASSERT_EQ(mainScene.addedCount, 1);
    const MeshObject* o = mainScene.addedObjects[0];
    EXPECT_EQ(o->faceCount, 32768);
    EXPECT_LE(meshRecordBytes(o->vertexCount, o->faceCount), limit);
    EXPECT_LT(peakBytes() - before, int64_t(128) << 20);
}

}  // namespace
