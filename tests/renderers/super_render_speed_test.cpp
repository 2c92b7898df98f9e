// The faster paths of the super-render cut give what the plain ones give:
// the whole build of a lit world with the array cut and the skipped welds
// and re-meshes against the build that cuts through the work lists and does
// every weld and re-mesh, field by field (the benchmark's world and random
// worlds), and the box-reach test against the walk through the work lists
// for every object's world box and every tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "mesh/mesh_placement.h"
#include "physics/light_bsp.h"
#include "physics/shadow_cut.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/shadow_trees.h"
#include "renderers/super_render.h"
#include "renderers/world_lighting.h"
#include "renderers/world_neighbours.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/texture_uploads.h"
#include "super_render_bytes.h"
#include "tests/render/device/gl_context.h"
#include "world_fixtures.h"

namespace {

// The bytes of a render mesh: every vertex record, every face record but
// its vertex pointers, and the buffer arrays of the object.
std::vector<uint8_t> meshBytes(const SceneContext* scene, int n)
{
    // Values are appended field by field without labels. The counts go in ahead of the arrays, so
    // meshes of different size differ even where their first records agree.
    std::vector<uint8_t> out;
    auto add = [&](const void* p, size_t size) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + size);
    };
    if (const MeshObject* m = scene->worldWorkMeshes[n]) {
        add(&m->vertexCount, sizeof m->vertexCount);
        add(&m->faceCount, sizeof m->faceCount);
        for (int v = 0; v < m->vertexCount; v++) {
            const MeshVertex& x = m->vertices[v];
            for (const Vector3* p : {&x.pos, &x.world, &x.normal, &x.worldNormal}) add(p, sizeof *p);
            add(&x.uv, sizeof x.uv);
            add(&x.uv2, sizeof x.uv2);
            add(x.colour, sizeof x.colour);
        }
        for (int f = 0; f < m->faceCount; f++) {
            const MeshFace& x = m->faces[f];
            add(x.v, sizeof x.v);
            add(&x.normal, sizeof x.normal);
            add(&x.worldNormal, sizeof x.worldNormal);
            // The fields are widened to one type, as a braced list needs, and each is written as
            // four bytes.
            for (int32_t w :
                 {x.tag, x.group, x.aux, int32_t(x.texture), int32_t(x.texture2), int32_t(x.ref), int32_t(x.extra)})
                add(&w, sizeof w);
        }
    }
    for (const VertexBuffer* vb : {scene->worldVertexBuffers[n], scene->worldFaceNormalBuffers[n]}) {
        // A missing buffer adds no bytes at all.
        if (!vb) continue;
        add(&vb->vertexCount, sizeof vb->vertexCount);
        add(&vb->indexCount, sizeof vb->indexCount);
        add(&vb->subsetCount, sizeof vb->subsetCount);
        if (vb->positions) add(vb->positions, sizeof(float) * 3 * size_t(vb->vertexCount));
        if (vb->texCoords0) add(vb->texCoords0, sizeof(float) * 2 * size_t(vb->vertexCount));
        if (vb->texCoords1) add(vb->texCoords1, sizeof(float) * 2 * size_t(vb->vertexCount));
        if (vb->indices) add(vb->indices, sizeof(uint32_t) * size_t(vb->indexCount));
        for (const VertexBufferSubset* s = vb->firstSubset; s; s = s->next) {
            for (int32_t w : {s->startIndex, s->endIndex, s->minVertex, s->maxVertex, int32_t(s->texture),
                              int32_t(s->lightmapPage), int32_t(s->mode)})
                add(&w, sizeof w);
        }
    }
    return out;
}

// Prepares one lit world that can be cut any number of times. SetUp computes the world vertices,
// neighbours, shadow trees and per-object lighting once; build() then makes the render meshes,
// copies their bytes and releases them again, so two builds with a different switch share the same
// trees and lighting.
struct SuperRenderSpeed : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        scene->device = device.get();
        fixtures::setWorld(scene.get(), fixtures::makeLitWorld(device.get(), 6));
        // Three more lights over the rooms.
        for (int l = 3; l < 6; l++) {
            // Lights 3 to 5 start as copies of lights 0 to 2 and are then moved, to (9, 3, 3),
            // (12, 3, 0) and (15, 3, 3).
            device->lights[l] = device->lights[l % 3];
            device->lights[l].position = {float(l) * 3.0f, 3.0f, float(l % 2) * 3.0f};
        }
        // Raised before the loop that builds one shadow tree per light, so the three new lights
        // get trees too.
        device->lightCount = 6;
        for (int w = 0; w < scene->worldCount; w++) computeObjectWorldVertices(scene->worldObjects[w]);
        buildWorldNeighbours(scene.get());
        scene->superRendu = 1;
        buildDaylightShadowBsp(scene.get(), -1);
        for (int l = 0; l < device->lightCount; l++) buildLightShadowBsp(scene.get(), l, 1.0f, 1.0f);
        for (int w = 0; w < scene->worldCount; w++) precalcWorldObjectLighting(scene.get(), w);
    }
    void TearDown() override
    {
        // The switch is global, so it is put back here even when a test stops early at a failed
        // ASSERT.
        shadowCutKeepsFixedPoints = true;
        release();
        for (LightBsp*& tree : scene->lightBsps) deleteLightBsp(tree);
        deleteLightBsp(scene->dayLightBsp);
        fixtures::clearWorld(scene.get());
        scene->device = nullptr;
    }
    void release()
    {
        for (int n = 0; n < scene->worldCount; n++) {
            freeWOVertexBuffers(scene.get(), n);
            deleteMeshObject(scene->worldWorkMeshes[n]);
            deleteMeshObject(scene->precalcCopies[n]);
            // Cleared because release() runs again in TearDown after each build() has already
            // called it; a pointer left here would be freed twice.
            scene->worldWorkMeshes[n] = scene->precalcCopies[n] = nullptr;
        }
    }
    std::vector<std::vector<uint8_t>> build()
    {
        std::vector<std::vector<uint8_t>> out;
        for (int w = 0; w < scene->worldCount; w++) buildSuperRenderObject(scene.get(), w);
        // A separate loop, so the bytes are read only when every object is built; a build that
        // touched an earlier object would show up as well.
        for (int w = 0; w < scene->worldCount; w++) out.push_back(meshBytes(scene.get(), w));
        release();
        return out;
    }
};

TEST_F(SuperRenderSpeed, SkippedRemeshesChangeNothing)
{
    shadowCutKeepsFixedPoints = false;
    const uint64_t before = shadowCutRemeshesSaved;
    const auto plain = build();
    // With the switch off the counter must stand still, which proves that the reference really did
    // every re-mesh.
    EXPECT_EQ(shadowCutRemeshesSaved, before);
    shadowCutKeepsFixedPoints = true;
    const auto fast = build();
    EXPECT_GT(shadowCutRemeshesSaved, before);  // the fixture takes the skipping path
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t w = 0; w < plain.size(); w++) {
        EXPECT_FALSE(plain[w].empty()) << w;
        // Compared with == inside EXPECT_TRUE, so a failure names the object and does not print
        // two long byte vectors.
        EXPECT_TRUE(fast[w] == plain[w]) << "world object " << w;
    }
}

// One lit world built twice, plain and fast: each world object's bytes.
struct BuiltWorlds {
    std::vector<std::vector<uint8_t>> plain, fast;
    // Faces summed over the whole world, before the cut and after it; the caller uses them to show
    // that the lights really split faces.
    int inputFaces = 0, renderFaces = 0;
};

// Takes a maker and not a finished world, because the maker also puts its lights on the device it
// is given. Scene and device are local and only the copied bytes leave the function.
BuiltWorlds buildBothWays(const std::function<std::vector<MeshObject*>(RenderDevice*)>& make)
{
    BuiltWorlds out;
    auto device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    scene->lightmapPageSize = 16;
    scene->device = device.get();
    fixtures::setWorld(scene.get(), make(device.get()));
    resetLightmapPages(scene.get());
    for (int w = 0; w < scene->worldCount; w++) {
        computeObjectWorldVertices(scene->worldObjects[w]);
        out.inputFaces += scene->worldObjects[w]->faceCount;
    }
    buildWorldNeighbours(scene.get());
    scene->superRendu = 1;
    buildDaylightShadowBsp(scene.get(), -1);
    for (int l = 0; l < device->lightCount; l++) buildLightShadowBsp(scene.get(), l, 1.0f, 1.0f);
    for (int w = 0; w < scene->worldCount; w++) precalcWorldObjectLighting(scene.get(), w);
    // Plain goes first, and the fast build works on the same world objects after it. Neighbours,
    // trees and lighting are made once above, so the switch is the only setting that changes
    // between the rounds.
    for (const bool fast : {false, true}) {
        shadowCutKeepsFixedPoints = fast;
        for (int w = 0; w < scene->worldCount; w++) buildSuperRenderObject(scene.get(), w);
        for (int w = 0; w < scene->worldCount; w++) {
            (fast ? out.fast : out.plain).push_back(fixtures::superRenderBytes(scene.get(), w));
            // Counted in the fast round only; adding both rounds would double the number and
            // weaken the caller's comparison with inputFaces.
            if (fast && scene->worldWorkMeshes[w]) out.renderFaces += scene->worldWorkMeshes[w]->faceCount;
            // Freed as soon as the bytes of this object are copied, so the second round finds no
            // mesh or buffer of the first.
            freeWOVertexBuffers(scene.get(), w);
            deleteMeshObject(scene->worldWorkMeshes[w]);
            deleteMeshObject(scene->precalcCopies[w]);
            scene->worldWorkMeshes[w] = scene->precalcCopies[w] = nullptr;
        }
    }
    shadowCutKeepsFixedPoints = true;
    // Runs before clearWorld, while worldCount still covers the objects whose tiles are to be
    // freed.
    for (int w = 0; w < scene->worldCount; w++) freePendingLightmapTiles(scene.get(), w);
    for (LightBsp*& tree : scene->lightBsps) deleteLightBsp(tree);
    deleteLightBsp(scene->dayLightBsp);
    fixtures::clearWorld(scene.get());
    freeLightmapAtlas(device.get());
    scene->device = nullptr;
    return out;
}

// buildBothWays brings its own scene and device, so this fixture adds to the GL context only the
// reset of the global switch.
struct SuperRenderSpeedWorlds : GlTest {
    void TearDown() override
    {
        shadowCutKeepsFixedPoints = true;
        GlTest::TearDown();
    }
};

TEST_F(SuperRenderSpeedWorlds, TheFastCutBuildsWhatThePlainCutBuilds)
{
    struct Case {
        const char* name;
        std::function<std::vector<MeshObject*>(RenderDevice*)> make;
    };
    const std::vector<Case> cases = {
        {"benchmark world: 200 objects, 8 lights",
         [](RenderDevice* device) {
             std::vector<MeshObject*> world = fixtures::makeLitWorld(device, 50);
             for (int l = 3; l < 8; l++) {
                 // Lights 3 to 7 repeat lights 0 to 2 in turn and are then moved: light 5 copies
                 // light 2 and goes to (15, 3, 6), light 7 copies light 1 and goes to (21, 3, 3).
                 device->lights[l] = device->lights[l % 3];
                 device->lights[l].position = {float(l) * 3.0f, 3.0f, float(l % 3) * 3.0f};
             }
             device->lightCount = 8;
             return world;
         }},
        {"random world 1", [](RenderDevice* device) { return fixtures::makeRandomLitWorld(device, 1, 40, 6); }},
        {"random world 2", [](RenderDevice* device) { return fixtures::makeRandomLitWorld(device, 2, 40, 6); }},
        {"random world 3", [](RenderDevice* device) { return fixtures::makeRandomLitWorld(device, 3, 40, 6); }},
        {"random world 4", [](RenderDevice* device) { return fixtures::makeRandomLitWorld(device, 4, 40, 6); }},
        {"random world 5", [](RenderDevice* device) { return fixtures::makeRandomLitWorld(device, 5, 60, 8); }},
        {"random world 6", [](RenderDevice* device) { return fixtures::makeRandomLitWorld(device, 6, 60, 8); }},
    };
    // The counters are running totals that other tests in the same process may have raised, so the
    // start values are kept and compared with at the end.
    const uint64_t saved = shadowCutRemeshesSaved, notMade = shadowCutObjectsNotMade;
    const uint64_t passedOver = shadowCutPlanesPassedOver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltWorlds built = buildBothWays(c.make);
        EXPECT_GT(built.renderFaces, built.inputFaces);  // the lights cut the world
        // The loop below indexes fast by the size of plain, so a difference in size must stop the
        // test here.
        ASSERT_EQ(built.fast.size(), built.plain.size());
        for (size_t w = 0; w < built.plain.size(); w++)
            EXPECT_TRUE(built.fast[w] == built.plain[w]) << "world object " << w;
    }
    // Both skips were taken: with the cut's object compared and without it;
    // and planes were passed over by the span of the vertices to cut.
    EXPECT_GT(shadowCutObjectsNotMade, notMade);
    // The totals are checked after the last case, so it is enough that one of the worlds takes
    // each shortcut.
    EXPECT_GT(shadowCutRemeshesSaved, saved);
    EXPECT_GT(shadowCutPlanesPassedOver, passedOver);
}

TEST_F(SuperRenderSpeed, BoxReachAnswersAsTheListWalk)
{
    int reached = 0, checked = 0;
    // The daylight tree and one per light: 1 + 6 = 7 with this fixture.
    std::vector<LightBsp*> bsps = {scene->dayLightBsp};
    for (int l = 0; l < device->lightCount; l++) bsps.push_back(scene->lightBsps[l]);
    for (LightBsp* bsp : bsps) {
        ASSERT_NE(bsp, nullptr);
        for (int w = 0; w < scene->worldCount; w++) {
            const MeshObject* o = scene->worldObjects[w];
            // Starting from the first vertex and not from zero keeps the box tight for an object
            // away from the origin. It needs an object with at least one vertex.
            Vector3 lo = o->vertices[0].world, hi = lo;
            for (int v = 0; v < o->vertexCount; v++) {
                const Vector3& p = o->vertices[v].world;
                lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
                hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
            }
            // The object's box and a thin slab of its floor.
            for (float top : {hi.y, lo.y + 0.05f}) {
                // The slab runs from lo.y to 0.05 above it, so for an object from y = 0 to y = 3
                // the two boxes end at 3 and at 0.05. The thin one gives trees that reach only the
                // upper part a chance to answer no.
                MeshObject* box = newWorldBoxMesh(lo, {hi.x, top, hi.z});
                for (const PayloadNode<ShadowTreeNode*>* n = bsp->shadowTrees.head; n; n = n->next) {
                    const bool fast = boxReachesShadow(bsp, box, n->value);
                    const bool lists = boxReachesShadowByLists(bsp, box, n->value);
                    EXPECT_EQ(fast, lists) << "object " << w;
                    reached += fast;
                    checked++;
                }
                // The test owns the box and frees it once it has been tried against each shadow
                // tree of this bsp.
                deleteMeshObject(box);
            }
        }
    }
    // Some answers must be yes and some no; if they were all the same, a test that returns a
    // constant would agree too.
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, checked);
}

}  // namespace
