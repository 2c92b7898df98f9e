// drawAdded and drawAddedExt: bad object, light and shader numbers draw
// nothing and answer 0; a call leaves the pass switches and the object's
// only-shadows mark as it found them and rebuilds an unlocked world matrix.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bindings/script_bindings.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/natives/native_record.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"

namespace {

// Calls the routines bound to two script signatures directly, with hand-filled argument cells
// instead of a running script. The first fixture assigns no device to its scene and judges a call
// by its return value and the state it leaves; the second supplies a device, counts draw calls and
// reads back effect constants. Both put their own scene in the currentScene global, because the
// routines receive no scene argument, and restore the saved one in TearDown.
struct AddedDrawingNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    SceneContext* saved = currentScene;
    VertexBuffer effect;
    static void SetUpTestSuite() { registerScriptBindings(); }
    void SetUp() override
    {
        VertexBuffer_construct(&effect);
        currentScene = s;
        MeshObject* o = newMeshObject();
        o->position = {1, 2, 3};
        appendSceneAddedObject(s, o);
        s->addedObjects[1] = nullptr;  // a number inside the table naming no object
        // Raised by hand so that number 1 lies below the count and has to be refused for its null
        // entry, while number 2 is the first number past the count.
        s->addedCount = 2;
    }
    void TearDown() override
    {
        currentScene = saved;
        deleteMeshObject(s->addedObjects[0]);
        // The scene outlives TearDown, so its entry must not keep pointing at the deleted object.
        s->addedObjects[0] = nullptr;
        s->addedCount = 0;
    }
    // Fills cells in the order of the signature's parameters and leaves the rest zero. A missing
    // record or routine gives -1, which also fails the callers' comparison with 0.
    int call(const char* signature, int n, int light)
    {
        const ScriptBinding* r = nativeRecordOf(signature);
        EXPECT_NE(r, nullptr) << signature;
        if (!r || !r->intRoutine) return -1;
        ScriptVariable cells[kScriptMaxParams] = {};
        cells[0].intValue = n;
        cells[1].intValue = light;
        return r->intRoutine(cells);
    }
};

TEST_F(AddedDrawingNatives, BadNumbersDrawNothing)
{
    MeshObject* o = s->addedObjects[0];
    for (const char* signature : {"int drawAdded(int n,int nlight)", "int drawAddedExt(int n,int nlight)"}) {
        // The first five rows pair a bad object number with light 0; the last four pair valid
        // object 0 with a bad light. -665 and 1024 sit right beside -666 and 1023, which are
        // accepted further down.
        const struct {
            int n, light;
        } bad[] = {{-1, 0}, {1, 0},    {2, 0},    {kSceneAddedObjects, 0}, {1 << 30, 0},
                   {0, -1}, {0, -665}, {0, 1024}, {0, -(1 << 30)}};
        for (const auto& b : bad) {
            // Refused and accepted calls both answer 0, so the return value cannot tell them
            // apart. An accepted call leaves -1 here, so a surviving 7 shows the refusal.
            s->drawSwitches.passLight = 7;  // untouched by a refused call
            EXPECT_EQ(call(signature, b.n, b.light), 0) << signature << " " << b.n << " " << b.light;
            EXPECT_EQ(s->drawSwitches.passLight, 7);
        }
        // A shader context outside the 64 slots.
        o->passEffects[1] = &effect;
        // 64 is one past the last slot, and 666 is refused on context 1 although context 0 accepts
        // it below. The 7 checked here is still the one set in the loop above.
        for (int16_t number : {int16_t(64), int16_t(-1), int16_t(666)}) {
            o->passEffectNumbers[1] = number;
            EXPECT_EQ(call(signature, 0, 0), 0);
            EXPECT_EQ(s->drawSwitches.passLight, 7) << number;
        }
        // Context 1 must be cleared, or its bad number would refuse the calls that follow too.
        o->passEffects[1] = nullptr;
        o->passEffectNumbers[1] = -1;
        // 666 on the ambient context is "no ambient draw", a valid number.
        o->passEffects[0] = &effect;
        o->passEffectNumbers[0] = 666;
        s->addedOnlyShadows[0] = 1;
        o->bump = 1;
        EXPECT_EQ(call(signature, 0, -666), 0);
        EXPECT_EQ(s->drawSwitches.passLight, -1);
        EXPECT_EQ(s->drawSwitches.envmapPassMode, 0);
        EXPECT_EQ(s->addedOnlyShadows[0], 1);
        // Element 13 holds the y translation, so the position {1, 2, 3} gives 2.
        EXPECT_EQ(o->worldMatrix[13], 2.0f);  // rebuilt from the position
        o->passEffects[0] = nullptr;
        o->passEffectNumbers[0] = -1;
        o->bump = 0;
        EXPECT_EQ(call(signature, 0, 1023), 0);
        EXPECT_EQ(s->drawSwitches.passLight, -1);
    }
}

// Under GL: drawAddedExt's daylight slot is -666, so its base pass (nlight
// -666) draws the ambient effect, then the point light, with the current
// scene's lights.
struct AddedDrawingNativesDraw : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    SceneContext* saved = currentScene;
    std::vector<VertexBuffer*> effects;
    static void SetUpTestSuite() { registerScriptBindings(); }
    // Each probe outputs Color alone but also declares Light and Ambient, so the test can look up
    // by name what a draw stored in them.
    VertexBuffer* probe()
    {
        auto* e = new VertexBuffer;
        VertexBuffer_construct(e);
        e->device = d;
        fillVertexBufferUnitCube(e);
        std::free(compileEffect(e,
                                "[VERTEXFORMAT]\n    XYZ\n[DEFINES]\n    MATRIX WORLD;\n    MATRIX VIEWPROJ;\n"
                                "    VECTOR Light;\n    VECTOR Color;\n    VECTOR Ambient;\n[TECHNIQUE]\n    Model3\n"
                                "[PASS0]\n    [POSITION]\n        p = iPos *4 WORLD;\n        oPos = p *4 VIEWPROJ;\n"
                                "    [SHADER]\n        Out = Color;\n[END]\n"));
        effects.push_back(e);
        return e;
    }
    void TearDown() override
    {
        currentScene = saved;
        // The probes point at the base fixture's device, so they go before the base teardown.
        for (VertexBuffer* e : effects) deleteVertexBuffer(e);
        DrawTest::TearDown();
    }
};

TEST_F(AddedDrawingNativesDraw, DaylightSlotOfTheExtendedNativeDrawsTheAmbientThenThePointLight)
{
    using namespace effect_slot;
    s->device = d;
    currentScene = s;
    // A separate probe per slot lets the constants show which effect a draw used.
    for (int slot :
         {activeWorldLightAEffect, activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_AMBIENT})
        s->builtInEffects[slot] = probe();
    MeshPtr mesh =
        makeMesh({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}, {{0, 1, 2}, {0, 2, 3}});
    MeshObject* o = mesh.release();
    // With every link cleared first, the single entry set next is the object's one light.
    for (int k = 0; k < 16; k++) o->lightLinks[k] = o->lightLinks2[k] = -1;
    o->lightLinks2[1] = 1;  // its point light
    const int n = appendSceneAddedObject(s, o);
    VertexBuffer* vb = buildSceneVertexBuffer(d, o, VB_XYZ | VB_NORMAL | VB_TEX0);
    s->addedVertexBuffers[n] = vb;
    d->lightCount = 2;
    s->drawSwitches.onlyShadowsSwitch = 1;
    s->addedOnlyShadows[n] = 1;  // drawn all the same by the native
    setPointLight(d, 1, {3, 4, 5}, 1, 1, 1, 0.5f, 12);
    const ScriptBinding* r = nativeRecordOf("int drawAddedExt(int n,int nlight)");
    ASSERT_TRUE(r && r->intRoutine);
    ScriptVariable cells[kScriptMaxParams] = {};
    cells[0].intValue = n;
    cells[1].intValue = -666;  // a negative pass light: the base pass
    // The counter is cumulative, so the draws of this call are measured as a difference.
    const int before = d->drawCounters[kStatDrawCalls];
    EXPECT_EQ(r->intRoutine(cells), 0);
    // Two draws: the ambient effect with the ambient colour, then the point
    // light's effect with light 1; the daylight-and-ambient effect is unused.
    EXPECT_EQ(d->drawCounters[kStatDrawCalls] - before, 2);
    // A missing effect, compiler or constant gives an empty vector, hence the size assertion
    // before indexing.
    auto vector = [](VertexBuffer* e, const char* name) {
        const EffectConstant* c = e && e->compiler ? findEffectConstant(e->compiler, name) : nullptr;
        return c ? std::vector<float>(c->vector, c->vector + 4) : std::vector<float>{};
    };
    EXPECT_EQ(vector(s->builtInEffects[EFFECT_SCRIPT_AMBIENT], "Ambient"),
              (std::vector<float>{s->ambient.x, s->ambient.y, s->ambient.z, s->ambient.w}));
    const std::vector<float> light = vector(s->builtInEffects[activeWorldLightAEffect], "Light");
    ASSERT_EQ(light.size(), 4u);
    EXPECT_EQ(light[0], 3.0f);
    EXPECT_EQ(light[2], 5.0f);
    const std::vector<float> unused = vector(s->builtInEffects[EFFECT_SCRIPT_BUMPWO_D_AMB], "Ambient");
    // Both an absent constant and four zeros count as Ambient not having been set on this effect.
    EXPECT_TRUE(unused.empty() || unused == std::vector<float>(4, 0.0f));
    EXPECT_EQ(s->addedOnlyShadows[n], 1);
    EXPECT_EQ(s->drawSwitches.passLight, -1);
    EXPECT_EQ(d->lightCount, 2);
    s->addedVertexBuffers[n] = nullptr;
    deleteVertexBuffer(vb);
    s->addedObjects[n] = nullptr;
    s->addedCount = 0;
    deleteMeshObject(o);
    // The effects list owns the probes and TearDown deletes them, so the scene drops its pointers
    // first.
    for (auto& e : s->builtInEffects) e = nullptr;
}

}  // namespace
