// The base of the render-pass fixtures: the draw-test device with a scene of
// the test's own as the current scene, effects compiled from text, and the
// effects, buffers and objects a test makes, deleted after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/scene_context.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/recording_device.h"

namespace passtest {

// The vertex format of the buffers the passes draw the test objects from.
constexpr uint32_t kPlainFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;

// A new effect on device `d` compiled from `text` on a unit-cube buffer; the
// caller deletes it.
inline VertexBuffer* newTextEffect(RenderDevice* d, const char* text)
{
    auto* e = new VertexBuffer;
    VertexBuffer_construct(e);
    e->device = d;
    fillVertexBufferUnitCube(e);
    char* message = compileEffect(e, text);
    EXPECT_EQ(message, nullptr) << message;
    std::free(message);
    return e;
}

struct PassTest : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    std::vector<VertexBuffer*> effects;
    std::vector<VertexBuffer*> buffers;
    std::vector<MeshObject*> objects;

    // The device set up, the scene drawing on it and current.
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        s->device = d;
        currentScene = s;
    }

    // An effect compiled from `text` on a unit-cube buffer, deleted with the
    // fixture.
    VertexBuffer* compile(const char* text)
    {
        VertexBuffer* e = newTextEffect(d, text);
        effects.push_back(e);
        return e;
    }

    // Deletes what the test made: the buffers, the effects, then the objects.
    void deleteMade()
    {
        for (VertexBuffer* b : buffers) deleteVertexBuffer(b);
        for (VertexBuffer* e : effects) deleteVertexBuffer(e);
        for (MeshObject* o : objects) deleteMeshObject(o);
    }

    // Element i of a recorded draw's constant `name`; -12345 when the draw
    // has no such element.
    static float value(const recording::Draw* d, const char* name, int i = 0)
    {
        const std::vector<float>* v = d->constant(name);
        return v && int(v->size()) > i ? (*v)[size_t(i)] : -12345.0f;
    }
};

}  // namespace passtest
