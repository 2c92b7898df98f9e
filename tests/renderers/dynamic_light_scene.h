// The scene of the dynamic-light tests: a floor and a cube (world objects,
// daylit::setUpFloorAndCube) seen from the origin, the shadow-map surfaces,
// a stencil, and added 0.9-radius cubes the tests place; the built-in
// effects made for a render mode and dynamic-light mode.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/recording_device.h"

namespace dynlighttest {

struct DynamicLightScene : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    std::vector<MeshObject*> added;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(daylit::setUpFloorAndCube(*this, scene.get()));
        mat4Identity(&scene->sceneView);
        for (int j = 0; j < scene->worldCount; j++) {
            setObjectFrameVisible(scene->worldObjects[j], 1);
            setObjectShadowVisible(scene->worldObjects[j], 1);
        }
        for (int i = 8; i < 21; ++i) ASSERT_TRUE(createSecondarySurface(d, i, 128, 128));  // the map surfaces
        d->stencilAvailable = true;
        d->lightCount = 0;
        currentScene = scene.get();
    }
    void TearDown() override
    {
        for (size_t n = 0; n < added.size(); n++) {
            deleteVertexBuffer(scene->addedVertexBuffers[n]);
            deleteVertexBuffer(scene->addedMorphBuffers[n]);
            scene->addedVertexBuffers[n] = scene->addedMorphBuffers[n] = nullptr;
            scene->addedObjects[n] = nullptr;
            added[n]->shadowSource = nullptr;
            deleteMeshObject(added[n]);
        }
        scene->addedCount = 0;
        releaseBuiltInEffects(scene.get());
        daylit::releaseWorld(scene.get());
        currentScene = &mainScene;
        DrawTest::TearDown();
    }
    void effects(int renderMode, int dynamicMode)
    {
        releaseBuiltInEffects(scene.get());
        scene->renderMode = renderMode;
        scene->renderModeDynamic = dynamicMode;
        createBuiltInEffects(scene.get());
    }
    // A 0.9-radius cube added at p; its index.
    int addCube(Vector3 p)
    {
        MeshObject* o = makeCube().release();
        for (int k = 0; k < o->faceCount; ++k) o->faces[k].texture = drawtest::kWhiteSlot;
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, p.x, p.y, p.z);
        o->drawRadius = o->cullRadius = o->radius = 0.9f;
        o->containerIndex = -1;
        setObjectFrameVisible(o, 1);
        setObjectShadowVisible(o, 1);
        const int n = appendSceneAddedObject(scene.get(), o);
        EXPECT_GE(n, 0);
        scene->addedVertexBuffers[n] =
            buildSceneVertexBuffer(d, o, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
        added.push_back(o);
        return n;
    }
    void light(Vector3 p, float att, float range) { setPointLight(d, 0, p, 0.8f, 0.8f, 0.8f, att, range); }
    VertexBuffer* slot(int s) const { return scene->builtInEffects[s]; }
    // The lit draw of a buffer: its last draw (the shadow maps and the
    // receive pass draw it before).
    const recording::Draw* litDrawOf(const recording::Recorder& r, const VertexBuffer* b) const
    {
        auto v = r.drawsOf(b);
        return v.empty() ? nullptr : v.back();
    }
};

}  // namespace dynlighttest
