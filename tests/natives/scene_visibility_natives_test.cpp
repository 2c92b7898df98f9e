// The view-test natives called from scripts: box, added, world and clone
// tests, the inside tests, tags given by visibility, the objects lit by
// their own lights, setVarsLights and the drawing-phase tests; bad object
// and clone numbers give 0 and change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/drawing_phase.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

namespace {

class SceneVisibilityNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContext* saved = nullptr;
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        scene->device = device.get();
        // Camera at the origin looking along +z: screen x = x / z.
        mat4Identity(&device->matrices[kViewMatrix]);
        Matrix4& p = device->matrices[kProjectionMatrix];
        p = Matrix4{};
        p[0] = p[5] = p[11] = 1.0f;
        scene->cameraTarget = {0, 0, 1e6f};
    }
    void TearDown() override
    {
        currentScene = saved;
        drawingPhase = kPhaseDaylight;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    std::string run(const std::string& statements)
    {
        const std::string text = "void OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
    MeshObject& object(bool added, Vector3 p, float half)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        o.position = p;
        mat4Identity(&o.worldMatrix);
        o.worldMatrix[12] = p.x;
        o.worldMatrix[13] = p.y;
        o.worldMatrix[14] = p.z;
        o.drawRadius = o.cullRadius = half;
        const float box[6] = {p.x - half, p.x + half, p.y - half, p.y + half, p.z - half, p.z + half};
        std::copy(box, box + 6, o.worldBox);
        if (added) {
            scene->addedVisible[scene->addedCount] = 1;
            scene->addedObjects[scene->addedCount++] = &o;
        } else {
            scene->worldVisible[scene->worldCount] = 1;
            scene->worldObjects[scene->worldCount++] = &o;
        }
        return o;
    }
};

TEST_F(SceneVisibilityNatives, ViewTests)
{
    object(true, {0, 0, 10}, 1);    // added 0: in view
    object(true, {0, 0, -10}, 1);   // added 1: behind
    object(false, {0, 0, 20}, 2);   // world 0: in view
    object(false, {50, 0, 10}, 1);  // world 1: off the right edge
    EXPECT_EQ(run("vector v = {0, 0, 10};\nvector w = {0, 0, -10};\n"
                  "echoInt(testOcclusion(v,1.0));\nechoInt(testOcclusion(w,1.0));"),
              "1\n0\n");
    EXPECT_EQ(run("echoInt(testOcclusionAdded(0)); echoInt(testOcclusionAdded(1)); echoInt(testOcclusionAdded(2));"
                  "echoInt(testOcclusionAdded(-1)); echoInt(testOcclusionAdded(9000));"),
              "1\n0\n0\n0\n0\n");
    EXPECT_EQ(run("echoInt(testOcclusionWorld(0)); echoInt(testOcclusionWorld(1)); echoInt(testOcclusionWorld(2));"
                  "echoInt(testOcclusionWorld(-5));"),
              "1\n0\n0\n0\n");
    // Clones: world source 0 at a visible and a hidden place; an empty slot and bad numbers.
    scene->clones[3].object = 0;
    scene->clones[3].sourceKind = 0;
    scene->clones[3].position = {0, 0, 30};
    scene->clones[4].object = 1;
    scene->clones[4].sourceKind = 2;
    scene->clones[4].position = {0, 0, -30};
    EXPECT_EQ(run("echoInt(getCloneVisibleCalc(3)); echoInt(getCloneVisibleCalc(4)); echoInt(getCloneVisibleCalc(5));"
                  "echoInt(getCloneVisibleCalc(-1)); echoInt(getCloneVisibleCalc(16384));"),
              "1\n0\n0\n0\n0\n");
}

TEST_F(SceneVisibilityNatives, InsideTests)
{
    object(true, {0, 0, 10}, 1);     // added 0
    object(true, {0, 0, 11.5f}, 1);  // added 1: its position within added 0's box + 1
    object(false, {0, 0, 10}, 5);    // world 0
    object(false, {0, 0, 16}, 1);    // world 1: exactly on world 0's widened face
    EXPECT_EQ(
        run("echoInt(isAddedInsideAdded(1,0)); echoInt(isAddedInsideAdded(0,0)); echoInt(isAddedInsideWorld(0,0));"
            "echoInt(isWorldInsideAdded(0,0)); echoInt(isWorldInsideWorld(1,0)); echoInt(isWorldInsideWorld(0,1));"
            "echoInt(isAddedInsideWorld(7,0)); echoInt(isWorldInsideWorld(0,-1));"),
        "1\n0\n1\n1\n0\n0\n0\n0\n");
}

TEST_F(SceneVisibilityNatives, TagsByVisibility)
{
    object(true, {0, 0, 10}, 1);
    object(true, {0, 0, 10}, 1);
    object(true, {0, 0, -10}, 1);
    scene->addedVisible[1] = 0;
    object(false, {0, 0, 10}, 1);
    object(false, {0, 0, 10}, 1);
    scene->worldVisible[1] = 0;
    EXPECT_EQ(run("echoInt(setTagAddedVisible(7)); setTagAddedOcclusionNonVisible(8);"
                  "setTagWorldVisible(5); setTagWorldOcclusionNonVisible(6);"),
              "0\n");
    EXPECT_EQ(scene->tagAdded[0], 7);
    EXPECT_EQ(scene->tagAdded[1], 8);
    EXPECT_EQ(scene->tagAdded[2], 0);  // visible flag 1 but out of view
    EXPECT_EQ(scene->tagWorld[0], 5);
    EXPECT_EQ(scene->tagWorld[1], 6);
}

TEST_F(SceneVisibilityNatives, UnlightedAddedObjectsHidden)
{
    MeshObject& lit = object(true, {0, 0, 10}, 1);
    lit.lights[0].state = 0.5f;
    lit.lights[0].range = 2;
    MeshObject& far = object(true, {0, 0, 10}, 1);
    far.lights[0].state = 0.5f;
    far.lights[0].range = 2;
    far.lights[0].position = {0, 0, -40};  // its light stands behind the camera
    object(true, {0, 0, 10}, 1);           // no light of its own
    run("disableUnlightedAddedVisible();");
    EXPECT_EQ(scene->addedVisible[0], 1);
    EXPECT_EQ(scene->addedVisible[1], 0);
    EXPECT_EQ(scene->addedVisible[2], 0);
}

TEST_F(SceneVisibilityNatives, VarsLightsAndDrawingPhase)
{
    run("setVarsLights(1,0.5,0.25);");
    EXPECT_EQ(scene->varsLights.on, 1);
    EXPECT_FLOAT_EQ(scene->varsLights.x, 0.5f);
    EXPECT_FLOAT_EQ(scene->varsLights.z, 0.25f);
    run("setVarsLights(0,0.0,0.0);");
    EXPECT_EQ(scene->varsLights.on, 0);
    const std::string all =
        "echoInt(isWhileDrawingAmbient()); echoInt(isWhileDrawingDayLight()); echoInt(isWhileDrawingLight());"
        "echoInt(isWhileDrawingLightSecondary()); echoInt(isWhileDrawingDynamicLightSecondary());"
        "echoInt(isWhileDrawingDynamicLight()); echoInt(isWhileDrawingSpot()); echoInt(isWhileDrawingSpotMap());";
    const int32_t phases[] = {0, -666, 1, 2, 3, -1, -2, -3};
    for (int k = 0; k < 8; ++k) {
        drawingPhase = phases[k];
        std::string expected;
        for (int i = 0; i < 8; ++i) expected += i == k ? "1\n" : "0\n";
        EXPECT_EQ(run(all), expected) << phases[k];
    }
    scene->reflectionDrawing = 1;
    EXPECT_EQ(run("echoInt(isWhileDrawingReflection());"), "1\n");
}

// The edge-buffer natives on the current scene: outside the super-render
// state they make no buffer but still share the scene's effects with its
// registered secondary scene (a slot it keeps stays), and the delete does
// nothing; with secondaryContext set nothing is shared.
TEST_F(SceneVisibilityNatives, EdgeBufferNativesShareTheEffects)
{
    SceneContextPtr other = makeSceneContext();
    ASSERT_TRUE(other);
    SecondaryScene record{};
    record.scene = other.get();
    SceneListNode node{};
    node.data = &record;
    scene->secondarySceneList.first = scene->secondarySceneList.last = &node;
    // Stand-in effect pointers: nothing is drawn or compiled here.
    VertexBuffer* const shared = reinterpret_cast<VertexBuffer*>(0x1000);
    VertexBuffer* const kept = reinterpret_cast<VertexBuffer*>(0x2000);
    scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMP] = shared;
    scene->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADER_POINTCLOUD] = shared;
    other->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADER_POINTCLOUD] = kept;
    scene->secondaryContext = 1;
    EXPECT_EQ(run("echoInt(renderDrawCreateEdgesBuffers());"), "0\n");
    EXPECT_EQ(other->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMP], nullptr);
    scene->secondaryContext = 0;
    EXPECT_EQ(run("echoInt(renderDrawCreateEdgesBuffers()); echoInt(renderDrawDeleteEdgesBuffers());"), "0\n0\n");
    EXPECT_EQ(other->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMP], shared);
    EXPECT_EQ(other->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADER_POINTCLOUD], kept);
    for (VertexBuffer*& e : scene->builtInEffects) e = nullptr;
    for (VertexBuffer*& e : other->builtInEffects) e = nullptr;
    scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
}

}  // namespace
