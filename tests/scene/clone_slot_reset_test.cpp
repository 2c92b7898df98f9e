// A clone slot's reset: every field of a slot whose fields all held other
// values, against the table of reset values; the fields the passes computed
// (and the physics links) are kept; what the slot owns is freed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "scene/scene_context.h"

namespace {

struct Field {
    const char* name;
    size_t offset, size;
    bool kept;  // keeps the value it had before the reset
};

#define FIELD(f, kept)                                         \
    {                                                          \
#f, offsetof(CloneSlot, f), sizeof(CloneSlot::f), kept \
    }
const Field kFields[] = {
    FIELD(position, false),
    FIELD(rotation, false),
    FIELD(scale, false),
    FIELD(lastPosition, false),
    FIELD(inUse, false),
    FIELD(sourceSet, true),
    FIELD(object, false),
    FIELD(sourceKind, false),
    FIELD(castShadow, false),
    FIELD(key1, false),
    FIELD(key2, false),
    FIELD(t1, false),
    FIELD(secondKey1, false),
    FIELD(secondKey2, false),
    FIELD(t2, false),
    FIELD(t, false),
    FIELD(twoPairs, false),
    FIELD(hasPivots, false),
    FIELD(onGround, false),
    FIELD(shader, false),
    FIELD(shadowShader, false),
    FIELD(shaderFunction, false),
    FIELD(shadowShaderFunction, false),
    FIELD(preShader, false),
    FIELD(preShaderShadows, false),
    FIELD(generateFunction, false),
    FIELD(method, false),
    FIELD(worldMatrix, true),
    FIELD(pivots, false),
    FIELD(pivotMatrices, false),
    FIELD(pivotMatrixCount, false),
    FIELD(tag, true),
    FIELD(deformablePivot, true),
    FIELD(deformable, true),
    FIELD(visible, true),
    FIELD(drawEnviro, false),
    FIELD(onlyShadow, false),
    FIELD(forceDraw, false),
    FIELD(vsParam, false),
    FIELD(psParam, false),
    FIELD(values, false),
    FIELD(floatValues, false),
    FIELD(param, false),
    FIELD(occlusionOn, false),
    FIELD(occlusionRadius, false),
    FIELD(occlusionCenter, false),
    FIELD(height, false),
    FIELD(body, false),
    FIELD(insider, true),
    FIELD(shadowVisible, true),
};
#undef FIELD

// The reset values of the fields that are not kept.
CloneSlot resetValues()
{
    CloneSlot c{};
    c.scale = {1, 1, 1};
    c.object = -1;
    c.castShadow = 1;
    c.shader = c.shadowShader = -1;
    c.drawEnviro = 1;
    c.occlusionRadius = -1.0f;
    c.height = 1.5f;
    return c;
}

TEST(CloneSlotReset, EveryFieldAgainstTheTableAndTheSevenKept)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    CloneSlot& c = scene->clones[7];
    // Every byte of the plain fields at 0x5A, then owned memory in the owners.
    for (const Field& f : kFields) std::memset(reinterpret_cast<char*>(&c) + f.offset, 0x5A, f.size);
    // Script functions are only forgotten, never run or freed.
    auto hook = [](uintptr_t k) { return reinterpret_cast<ScriptFunction*>(0x1000 + k); };
    c.shaderFunction = hook(1);
    c.shadowShaderFunction = hook(2);
    c.preShader = hook(3);
    c.preShaderShadows = hook(4);
    c.generateFunction = hook(5);
    c.method = hook(6);
    c.pivots = static_cast<float*>(std::malloc(36));
    c.pivotMatrices = new Matrix4[3];
    c.pivotMatrixCount = 3;
    c.body = PropBody_construct(new PropBody);
    c.body->mesh = newMeshObject();
    const CloneSlot before = c;

    resetCloneSlot(scene.get(), 7);

    const CloneSlot want = resetValues();
    EXPECT_EQ(sizeof(kFields) / sizeof(kFields[0]), 50u);
    for (const Field& f : kFields) {
        const char* now = reinterpret_cast<const char*>(&c) + f.offset;
        const char* expected = reinterpret_cast<const char*>(f.kept ? &before : &want) + f.offset;
        EXPECT_EQ(std::memcmp(now, expected, f.size), 0) << f.name << (f.kept ? " (kept)" : "");
    }
    // Resetting again frees nothing twice.
    resetCloneSlot(scene.get(), 7);
    EXPECT_EQ(c.body, nullptr);
    EXPECT_EQ(c.pivotMatrices, nullptr);
}

TEST(CloneSlotReset, AllSlotsAndTheCount)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    scene->NBClones = 20;
    scene->clones[3].object = 4;
    scene->clones[3].height = 9.0f;
    scene->clones[16383].occlusionRadius = 2.0f;
    scene->clones[16383].shader = 12;
    resetAllCloneSlots(scene.get());
    EXPECT_EQ(scene->NBClones, 0);
    for (int n : {0, 3, 16383}) {
        const CloneSlot& c = scene->clones[n];
        EXPECT_EQ(c.object, -1);
        EXPECT_EQ(c.height, 1.5f);
        EXPECT_EQ(c.occlusionRadius, -1.0f);
        EXPECT_EQ(c.shader, -1);
        EXPECT_EQ(c.shadowShader, -1);
        EXPECT_EQ(c.castShadow, 1);
        EXPECT_EQ(c.drawEnviro, 1);
        EXPECT_EQ(c.scale.z, 1.0f);
        EXPECT_EQ(c.body, nullptr);
    }
    // A new scene's slots hold no holder.
    EXPECT_EQ(scene->clones[0].insider, -1);
}

}  // namespace
