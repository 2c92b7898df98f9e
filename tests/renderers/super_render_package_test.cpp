// A package written by kru-pack (the demo floor and cube, no stored
// lighting) read with the package reader and built for super render the way
// a load runs it (the step driver to completion, the added objects, then the
// baked layers) gives the same render meshes and buffers as the script's
// ToggleSuperRendu(1) from 0 on the same package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "package/package_objects.h"
#include "package/package_reader.h"
#include "physics/light_bsp.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/baked_layers.h"
#include "renderers/super_render.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/render/device/gl_context.h"
#include "world_fixtures.h"

namespace {

// Packs a demo scene with the external packer, loads it twice on one device, builds the first
// scene step by step and the second through the toggle, and compares snapshots of the two. load()
// returns a scene that owns its meshes, buffers and light trees, and this deleter frees them in
// order: the per-object results while worldCount is still valid, then the package meshes and the
// scene's contents, and last the context. The device belongs to the fixture, so it is detached and
// not freed here. A snapshot holds copies, so it outlives its scene.
struct LoadedSceneDeleter {
    void operator()(SceneContext* scene) const
    {
        for (int n = 0; n < scene->worldCount; n++) {
            freeWOVertexBuffers(scene, n);
            deleteMeshObject(scene->worldWorkMeshes[n]);
            deleteMeshObject(scene->precalcCopies[n]);
            scene->worldWorkMeshes[n] = scene->precalcCopies[n] = nullptr;
        }
        releasePlantShadows(scene);
        releaseEmittance(scene);
        for (LightBsp*& tree : scene->lightBsps) deleteLightBsp(tree);
        deleteLightBsp(scene->dayLightBsp);
        releasePackageMeshes(scene);
        clearScene(scene, 1);
        scene->device = nullptr;
        SceneContextDeleter()(scene);
    }
};
using LoadedScenePtr = std::unique_ptr<SceneContext, LoadedSceneDeleter>;

// What a build leaves per world object, read back from the CPU copies.
struct Built {
    // Seven floats per vertex: position, uv and uv2.
    std::vector<float> meshData;
    // Seven ints per face: the three corners, tag, group, aux and texture.
    std::vector<int> faceData;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    int subsets = 0;
};

std::vector<Built> snapshot(const SceneContext* scene)
{
    // One entry per world object, in order. An object without a render mesh or buffer keeps an
    // empty entry, so indices still match between two snapshots.
    std::vector<Built> out(size_t(scene->worldCount));
    for (int n = 0; n < scene->worldCount; n++) {
        Built& b = out[size_t(n)];
        if (const MeshObject* m = scene->worldWorkMeshes[n]) {
            for (int v = 0; v < m->vertexCount; v++) {
                const MeshVertex& x = m->vertices[v];
                b.meshData.insert(b.meshData.end(), {x.pos.x, x.pos.y, x.pos.z, x.uv.x, x.uv.y, x.uv2.x, x.uv2.y});
            }
            for (int f = 0; f < m->faceCount; f++) {
                const MeshFace& x = m->faces[f];
                b.faceData.insert(b.faceData.end(), {x.v[0], x.v[1], x.v[2], x.tag, x.group, x.aux, x.texture});
            }
        }
        if (const VertexBuffer* vb = scene->worldVertexBuffers[n]) {
            if (vb->positions) b.positions.assign(vb->positions, vb->positions + 3 * size_t(vb->vertexCount));
            if (vb->indices) b.indices.assign(vb->indices, vb->indices + size_t(vb->indexCount));
            b.subsets = vb->subsetCount;
        }
    }
    return out;
}

struct SuperRenderPackage : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::string dir;
    std::string path;
    void SetUp() override
    {
        GlTest::SetUp();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/kru_super_render_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/demo.pak";
        const std::string script = dir + "/main.c";
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", f);
        std::fclose(f);
        // KRU_PACK is a string literal from the build, joined to its neighbours by the compiler.
        // The packer's output is discarded, so the exit status and the printed command are what a
        // failure leaves to go by.
        const std::string command =
            "'" KRU_PACK "' -o '" + path + "' --script '" + script + "' --demo-geometry > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override { std::system(("rm -rf \"" + dir + "\"").c_str()); }
    LoadedScenePtr load()
    {
        LoadedScenePtr scene(newSceneContext());
        scene->device = device.get();
        EXPECT_EQ(loadScenePackage(scene.get(), path.c_str(), 0), 0);  // no stored lighting
        // The demo light, which a package written without a device does not store.
        device->lightCount = 0;
        // Both loads use the same device, so the light goes in only after the count is back at 0;
        // otherwise the light of the first load could still count in the second.
        fixtures::addPointLight(device.get(), {1.5f, 3.0f, -1.0f});
        return scene;
    }
};

TEST_F(SuperRenderPackage, TheLoadBuildAndTheToggleGiveTheSameBuffers)
{
    // Declared outside the block, so that the first scene is destroyed before the second one is
    // loaded while its snapshot stays.
    std::vector<Built> loaded;
    {
        LoadedScenePtr scene = load();
        ASSERT_EQ(scene->worldCount, 2);
        // Set by hand here, because the step driver is called directly; in the second half the
        // toggle sets it.
        scene->superRendu = 1;
        beginSuperRenderBuild(scene.get());
        // Counts the calls that return false. The last call returns true and is not counted, so 5
        // steps mean 6 calls. The limit of 100 stops a driver that never finishes.
        int steps = 0;
        while (!superRenderBuildStep(scene.get())) ASSERT_LT(++steps, 100);
        for (int i = 0; i < scene->addedCount; i++) recalculateAdded(scene.get(), i);
        buildPlantShadows(scene.get());
        buildEmittance(scene.get());
        // Step 0 (the daylight tree and the light's), then two per object.
        EXPECT_EQ(steps, 1 + 2 * 2);
        loaded = snapshot(scene.get());
        for (int n = 0; n < 2; n++) {
            // Two empty snapshots would compare equal, so the first one must hold something for
            // each object.
            EXPECT_FALSE(loaded[size_t(n)].faceData.empty()) << n;
            EXPECT_FALSE(loaded[size_t(n)].positions.empty()) << n;
        }
    }
    LoadedScenePtr scene = load();
    ASSERT_EQ(scene->superRendu, 0);
    // The toggle returns the new state when it changes something, and -1 when the state asked for
    // is already set, as the last check shows.
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    EXPECT_EQ(scene->superRendu, 1);
    const std::vector<Built> toggled = snapshot(scene.get());
    ASSERT_EQ(toggled.size(), loaded.size());
    for (size_t n = 0; n < loaded.size(); n++) {
        EXPECT_EQ(toggled[n].meshData, loaded[n].meshData) << n;
        EXPECT_EQ(toggled[n].faceData, loaded[n].faceData) << n;
        EXPECT_EQ(toggled[n].positions, loaded[n].positions) << n;
        EXPECT_EQ(toggled[n].indices, loaded[n].indices) << n;
        EXPECT_EQ(toggled[n].subsets, loaded[n].subsets) << n;
    }
    // The current state again changes nothing.
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), -1);
}

}  // namespace
