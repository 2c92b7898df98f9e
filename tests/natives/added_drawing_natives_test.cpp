// drawAdded and drawAddedExt: bad object, light and shader numbers draw
// nothing and answer 0; a call leaves the pass switches and the object's
// only-shadows mark as it found them and rebuilds an unlocked world matrix.
#include <gtest/gtest.h>

#include "bindings/script_bindings.h"
#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "tests/natives/native_record.h"

namespace {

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
        s->addedCount = 2;
    }
    void TearDown() override
    {
        currentScene = saved;
        deleteMeshObject(s->addedObjects[0]);
        s->addedObjects[0] = nullptr;
        s->addedCount = 0;
    }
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
        const struct {
            int n, light;
        } bad[] = {{-1, 0}, {1, 0}, {2, 0}, {kSceneAddedObjects, 0}, {1 << 30, 0}, {0, -1}, {0, -665}, {0, 1024}, {0, -(1 << 30)}};
        for (const auto& b : bad) {
            s->drawSwitches.passLight = 7;  // untouched by a refused call
            EXPECT_EQ(call(signature, b.n, b.light), 0) << signature << " " << b.n << " " << b.light;
            EXPECT_EQ(s->drawSwitches.passLight, 7);
        }
        // A shader context outside the 64 slots.
        o->passEffects[1] = &effect;
        for (int16_t number : {int16_t(64), int16_t(-1), int16_t(666)}) {
            o->passEffectNumbers[1] = number;
            EXPECT_EQ(call(signature, 0, 0), 0);
            EXPECT_EQ(s->drawSwitches.passLight, 7) << number;
        }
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
        EXPECT_EQ(o->worldMatrix[13], 2.0f);  // rebuilt from the position
        o->passEffects[0] = nullptr;
        o->passEffectNumbers[0] = -1;
        o->bump = 0;
        EXPECT_EQ(call(signature, 0, 1023), 0);
        EXPECT_EQ(s->drawSwitches.passLight, -1);
    }
}

}  // namespace
