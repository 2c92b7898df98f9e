// The height-map native drawing into the 256 x 256 SECONDARY1 surface of the
// process's device: its built-in effect compiles and links, the visible
// added objects (and, when asked, the clones of added objects) are drawn
// once each from above, and hidden objects are not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "natives/placement_tests.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

// Counts draw calls and reads pixels to check which objects the height-map native draws. Each test
// gets its own scene, which SetUp makes current; addCube fills it with objects that all share one
// cube buffer, and the script then draws that scene into the surface. The device outlives the
// test, so its view and projection are saved first and put back at the end.
struct HeightmapDraw : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // The scene keeps pointers to these elements. A deque leaves them valid when another is
    // appended at the end, where a growing vector could move them.
    std::deque<MeshObject> objects;
    VertexBuffer cube;
    Matrix4 savedView{}, savedProjection{};

    void SetUp() override
    {
        SurfaceTest::SetUp();
        savedView = renderDevice.matrices[kGLViewMatrix];
        savedProjection = renderDevice.projectionCopy;
        saved = currentScene;
        currentScene = scene.get();
        VertexBuffer_construct(&cube);
        fillVertexBufferUnitCube(&cube);
    }
    void TearDown() override
    {
        currentScene = saved;
        for (MeshObject& o : objects) {
            // The cube buffer belongs to the fixture, so each object lets go of it before being
            // destructed; it is released once, after the loop.
            o.drawVertexBuffer = nullptr;
            MeshObject_destruct(&o);
        }
        releaseVertexBuffer(&cube);
        renderDevice.matrices[kGLViewMatrix] = savedView;
        renderDevice.projectionCopy = savedProjection;
        SurfaceTest::TearDown();
    }
    void addCube(float x, uint8_t visible)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        mat4Identity(&o.worldMatrix);
        mat4AddTranslation(&o.worldMatrix, x, 0, 0);
        o.drawVertexBuffer = &cube;
        // The flag and the pointer must share one index, so the count goes up only with the second
        // store.
        scene->addedVisible[scene->addedCount] = visible;
        scene->addedObjects[scene->addedCount++] = &o;
    }
    // The counter runs on across tests, so only differences between two readings mean anything.
    int draws() const { return renderDevice.drawCounters[kStatDrawCalls]; }
};

TEST_F(HeightmapDraw, TheEffectTextCompilesAndLinks)
{
    VertexBuffer vb;
    VertexBuffer_construct(&vb);
    fillVertexBufferUnitCube(&vb);
    char* message = compileEffect(&vb, kHeightmapEffectText);
    EXPECT_EQ(message, nullptr) << message;
    // The message is the caller's to free; on success it is null, which free accepts.
    std::free(message);
    ASSERT_NE(vb.compiler, nullptr);
    GLint linked = 0;
    glGetProgramiv(vb.passObjects.program[0], GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    releaseVertexBuffer(&vb);
}

TEST_F(HeightmapDraw, VisibleAddedObjectsAndAddedClonesAreDrawnFromAbove)
{
    addCube(0, 1);
    addCube(3, 0);  // hidden
    CloneSlot* c = sceneClone(scene.get(), 0);
    // Index 0 among the added objects, the visible cube, because sourceKind 2 marks a clone of an
    // added object.
    c->object = 0;
    c->sourceKind = 2;
    mat4Identity(&c->worldMatrix);
    CloneSlot* w = sceneClone(scene.get(), 1);
    w->object = 0;
    w->sourceKind = 0;  // a world-object clone: not drawn
    scene->NBClones = 2;
    const int before = draws();
    ScriptRunCapture r = runOpenBody("", "vector c;\nechoInt(heightmapSceneDraw(10.0,10.0,c,-2.0,4.0,0));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    // With the last argument 0 the clones are left out: of the two cubes only the visible one is
    // drawn.
    EXPECT_EQ(draws() - before, 1);
    r = runOpenBody("", "vector c;\nheightmapSceneDraw(10.0,10.0,c,-2.0,4.0,1);");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Still counted from before the first run: 1 draw then, plus the visible cube and the
    // added-object clone now, makes 3. Drawing the hidden cube or the world-object clone would
    // raise it.
    EXPECT_EQ(draws() - before, 3);
    // The cube at the centre of the view leaves its encoded height there.
    const std::vector<uint8_t> px = pixels();
    const uint8_t* centre = at(px, kSide / 2, kSide / 2);
    EXPECT_NE(centre[0] + centre[1] + centre[2], 0);
    EXPECT_EQ(at(px, 2, 2)[0] + at(px, 2, 2)[1] + at(px, 2, 2)[2], 0);
}

}  // namespace
