// The closing passes of a package load on a real GL device: textures
// uploaded at their sizes with their alpha, the 16 x 16 placeholders of a
// deferred load, the vertex buffers of a loaded scene with their creation
// masks, a package without precalculation data, a scene that clears
// without leaks, the keyframe store's tables of empty slots, and the calls
// made into the renderer and precalculation services.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "package/closing_passes.h"
#include "package/package_pools.h"
#include "package/package_reader.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_animation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/package/package_test_images.h"
#include "tests/package/package_test_support.h"
#include "tests/render/device/gl_context.h"

namespace {

using namespace packagetest;

// Holds the creation mask of each vertex buffer by its address. Looking up a buffer the observer
// never saw gives 0, which matches none of the masks expected in these tests.
std::map<const VertexBuffer*, uint32_t> masks;
void recordMask(const VertexBuffer* b, uint32_t mask) { masks[b] = mask; }

// Gives each test a scene tied to a render device on a real GL context. The mask observer, the
// load log, the pool's processor count and the deferring switch are global and outlast the
// fixture, so TearDown sets each of them again.
struct ClosingTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    LoadedScenePtr scene = makeLoadedScene();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        device->options[68] = {8192, 1};
        device->stencilAvailable = true;
        masks.clear();
        setVertexBufferMaskObserver(recordMask);
        setPackageLoadLog(nullptr);
        // A fixed count makes the pools behave the same whatever machine runs the test.
        setPackagePoolProcessorCount(4);
    }
    void TearDown() override
    {
        // The scene's objects are released while the scene still points to its device. Only then
        // is the link cut and the device's own atlas and textures freed.
        releaseSceneObjects(scene.get());
        freeTestSlots(scene.get());
        scene->device = nullptr;
        freeLightmapAtlas(device.get());
        freeTextureManager(device->sceneManager);
        setVertexBufferMaskObserver(nullptr);
        setPackageLoadLog(stderr);
        setPackagePoolProcessorCount(0);
        sceneLoadDeferringHeld = false;
    }
    DeviceTexture* texture(int n) { return getTextureSlot(device->sceneManager, n); }
    // Reads a value of the texture's largest level back from GL, so the checks see what was really
    // uploaded. An empty slot gives -1, which can't be mistaken for a size or for an alpha size of
    // 0.
    GLint level0(int n, GLenum what)
    {
        DeviceTexture* t = texture(n);
        if (!t) return -1;
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
        return v;
    }
    TextureSlot& slot(int n) { return scene->textureTables.textures[size_t(n)]; }
};

TEST_F(ClosingTest, TexturesUploadedAtTheirSizesWithTheirAlpha)
{
    scene->package.imageFileTextures = 1;
    storeTestImage(&slot(1), encodeTestPng(testImagePixels(2048, 2048, 1), 2048, 2048, true));
    storeTestImage(&slot(2), encodeTestPng(testImagePixels(2048, 1024, 2), 2048, 1024, true));
    storeTestImage(&slot(3), encodeTestPng(testImagePixels(8, 4, 3), 8, 4, false));
    storeTestImage(&slot(4), encodeTestPng(testImagePixels(8, 4, 4), 8, 4, false));
    // Both large textures get the same flag and both have alpha. The square one is expected at 512
    // x 512 while the 2048 x 1024 one keeps its size, so the flag alone does not shrink a texture.
    scene->textureTables.textureNameFlags[1] = scene->textureTables.textureNameFlags[2] = 1;
    // 50 percent of 255 is 127.5, and the fraction is dropped, which gives the 127 checked below.
    // Slot 4 holds the same kind of image and keeps its percentage, for comparison.
    slot(3).alphaPercent = 50;
    prepareSceneTextures(scene.get(), 0);
    EXPECT_EQ(level0(1, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(level0(1, GL_TEXTURE_HEIGHT), 512);
    EXPECT_EQ(level0(2, GL_TEXTURE_WIDTH), 2048);
    EXPECT_EQ(level0(2, GL_TEXTURE_HEIGHT), 1024);
    // Alpha percent 50 on an image without alpha: every texel 127.
    DeviceTexture* t3 = texture(3);
    ASSERT_NE(t3, nullptr);
    std::vector<uint8_t> px(8 * 4 * 4);
    glBindTexture(GL_TEXTURE_2D, t3->glName);
    // Rows come back without padding, so the alpha of texel k is at byte 4k + 3 of the 128 bytes
    // read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (int k = 0; k < 8 * 4; k++) ASSERT_EQ(px[size_t(k) * 4 + 3], 127) << k;
    EXPECT_GT(level0(3, GL_TEXTURE_ALPHA_SIZE), 0);
    // Alpha percent 100 without an alpha channel: uploaded without alpha.
    EXPECT_EQ(level0(4, GL_TEXTURE_ALPHA_SIZE), 0);
    // The tone-curve copies share the slot without tone-curve copies.
    EXPECT_EQ(texture(2048 + 4), nullptr);
}

TEST_F(ClosingTest, DeferredLoadShowsAverageColourPlaceholders)
{
    // If the background work ran, it could replace the placeholders before the checks below read
    // them.
    sceneLoadDeferringHeld = true;  // the background uploads are not started
    loadFixture(scene.get(), "textures_files_2", 0x80000);
    // Each texture number has three device slots to check: for 5 they are 5, 2053 and 453.
    for (int n : {5, 6, 7, 12}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(level0(n, GL_TEXTURE_WIDTH), 16);
        EXPECT_EQ(level0(2048 + n, GL_TEXTURE_WIDTH), 16);
        EXPECT_EQ(level0(448 + n, GL_TEXTURE_WIDTH), 16);  // the flat bump texture
        EXPECT_EQ(slot(n).width, 16);
        EXPECT_EQ(scene->textureTables.jobs[n].state.load(), 0);  // waiting for its decode
    }
    EXPECT_EQ(scene->package.deferredLoadFlags, 0x80000);
    EXPECT_EQ(scene->textureTables.jobs[8].state.load(), -1);  // not in use
    EXPECT_EQ(texture(8), nullptr);
}

TEST_F(ClosingTest, PackageWithoutPrecalculationMakesNoWorldBuffers)
{
    // The result 0 stands for a load without precalculation data. The added objects are there all
    // the same, so an empty scene is not the reason that no buffers were made.
    EXPECT_EQ(loadFixture(scene.get(), "added_full_threaded"), 0);
    EXPECT_GT(scene->addedCount, 0);
    // The observer saw no buffer at all, so this covers the added objects as well as the world
    // ones.
    EXPECT_TRUE(masks.empty());
    for (int n = 0; n < kSceneWorldObjects; n++) ASSERT_EQ(scene->worldVertexBuffers[n], nullptr);
}

TEST_F(ClosingTest, LoadedSceneGetsItsBuffersAndClearsClean)
{
    ASSERT_EQ(loadFixture(scene.get(), "objects"), 1);
    ASSERT_EQ(scene->worldCount, 2);
    const uint32_t draw = worldDrawMask(1);  // the fixture keeps precalculation copies
    for (int n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        ASSERT_NE(scene->worldVertexBuffers[n], nullptr);
        EXPECT_EQ(masks[scene->worldVertexBuffers[n]], draw);
        ASSERT_NE(scene->worldFaceNormalBuffers[n], nullptr);
        EXPECT_EQ(masks[scene->worldFaceNormalBuffers[n]], kMaskWorldShadowCopy);
        EXPECT_NE(scene->worldVertexBuffers[n]->arrayBufferName, 0u);
        // GL says yes only for a name that has been bound as a buffer and not deleted, so this
        // shows more than a nonzero number does.
        EXPECT_TRUE(glIsBuffer(scene->worldVertexBuffers[n]->arrayBufferName));
        EXPECT_EQ(scene->worldWorkMeshes[n], nullptr);  // released with the load work data
    }
    // The added objects: plain, keyed, two sprite kinds, bump, flat normals.
    const uint32_t expectedDraw[6] = {0xA1008D, 0x1A9008D, 0x10A000CF, 0x10A000CF, 0xA1008D, 0xA1008D};
    ASSERT_GE(scene->addedCount, 6);
    for (int n = 0; n < 6; n++) {
        SCOPED_TRACE(n);
        ASSERT_NE(scene->addedVertexBuffers[n], nullptr);
        EXPECT_EQ(masks[scene->addedVertexBuffers[n]], expectedDraw[n]);
    }
    EXPECT_EQ(masks[scene->addedMorphBuffers[0]], 0x20100Du);
    EXPECT_EQ(masks[scene->addedMorphBuffers[1]], 0x128000Du);
    // The first two added objects have a morph buffer as well as their draw buffer; the third has
    // none, and its slot must stay null.
    EXPECT_EQ(scene->addedMorphBuffers[2], nullptr);
    EXPECT_EQ(scene->addedNormalPassEnabled, 1);
    // Every buffer made carries one of the masks of its builder.
    const std::set<uint32_t> known = {draw, kMaskWorldShadowCopy, 0xA1008D, 0x1A9008D, 0x10A000CF, 0x20100D, 0x128000D};
    // The checks above look only at known slots. This walks every buffer the observer saw, so an
    // extra one with an unexpected mask is found too.
    for (const auto& [buffer, mask] : masks) EXPECT_TRUE(known.count(mask)) << std::hex << mask;
    // Light links were computed and the reach marks set.
    EXPECT_EQ(scene->worldObjects[0]->reachMark, 1);
    EXPECT_EQ(scene->addedObjects[0]->reachMark, 1);
    EXPECT_EQ(scene->package.cameraValues[1], 1);
    EXPECT_EQ(scene->superRendu, 1);

    // After this the addresses in `masks` belong to released buffers. They may serve as keys but
    // must not be followed.
    clearScene(scene.get(), 1);
    EXPECT_EQ(scene->worldCount, 0);
    EXPECT_EQ(scene->addedCount, 0);
    for (int n = 0; n < 6; n++) EXPECT_EQ(scene->addedVertexBuffers[n], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
}

}  // namespace

TEST_F(ClosingTest, KeyTablesOfEmptySlotsAreFreed)
{
    auto store = std::make_unique<SceneAnimation>();
    SceneAnimation_construct(store.get());
    store->nbFrames = 3;
    // Slot 0 will hold an object, slot 1 is the first empty one, and 8191 checks that the freeing
    // reaches far up the table. For the added objects below, 0 and 1 are used and 2 is the first
    // empty one.
    for (int n : {0, 1, 8191}) ASSERT_TRUE(ensureWorldKeyTables(store.get(), n));
    for (int n : {0, 1, 2, 8191}) ASSERT_TRUE(ensureAddedKeyTables(store.get(), n));
    ASSERT_TRUE(ensureCameraKeyTables(store.get()));
    // A marker value: finding it again after the passes shows that the table was kept, not freed
    // and made anew. Index 3 is valid because 3 frames give 4 keys, 0 to 3.
    store->worldKeyPosition[0][3] = {1, 2, 3};
    MeshObject* floor = newMeshObject();
    buildBoxMesh(floor, 2, 2, 2);
    scene->worldObjects[scene->worldCount++] = floor;
    for (int n = 0; n < 2; n++) {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 1, 1, 1);
        scene->addedObjects[scene->addedCount++] = o;
    }
    // The scene only borrows the store, which belongs to the test. The pointer is taken back right
    // after the passes, so that the fixture's TearDown doesn't reach it through the scene.
    scene->keyframeStore = store.get();
    // A result of 0 takes the path without precalculation data, so the key tables are tidied on
    // such a load too.
    runPackageClosingPasses(scene.get(), 0, 0);
    scene->keyframeStore = nullptr;

    // One world object and two added objects: their tables stay.
    const SceneAnimation& a = *store;
    EXPECT_NE(a.worldKeyPosition[0], nullptr);
    EXPECT_NE(a.worldKeyRotation[0], nullptr);
    EXPECT_NE(a.worldKeyBones[0], nullptr);
    EXPECT_EQ(a.worldKeyPosition[0][3].y, 2.0f);
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        EXPECT_NE(a.addedKeyPosition[n], nullptr);
        EXPECT_NE(a.addedKeyRotation[n], nullptr);
        EXPECT_NE(a.addedKeyOrientation[n], nullptr);
        EXPECT_NE(a.addedKeyMorph[n], nullptr);
    }
    for (int n : {1, 8191}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a.worldKeyPosition[n], nullptr);
        EXPECT_EQ(a.worldKeyRotation[n], nullptr);
        EXPECT_EQ(a.worldKeyBones[n], nullptr);
    }
    for (int n : {2, 8191}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a.addedKeyPosition[n], nullptr);
        EXPECT_EQ(a.addedKeyRotation[n], nullptr);
        EXPECT_EQ(a.addedKeyOrientation[n], nullptr);
        EXPECT_EQ(a.addedKeyMorph[n], nullptr);
    }
    EXPECT_NE(a.keyEye, nullptr);  // the camera keys are no slot's
    EXPECT_EQ(a.tableKeys, 4);
    // The tables that were kept are freed here, before the store that points to them goes.
    freeAnimationKeyTables(store.get());
}

namespace {

// What the installed services were called with, in call order.
std::vector<std::string> serviceCalls;
// The pool's threads add object numbers here in whatever order they finish, so access takes the
// lock and the tests sort the list before comparing it.
std::vector<int> lightingJobs;
std::mutex lightingJobsLock;
// The services are plain functions without captured state, so the scene they should be called with
// is kept at file scope, like the records.
SceneContext* servedScene = nullptr;
// One record for each reflection asked for: the object, the draw buffer passed in and the buffer
// handed back. The test compares both pointers with the scene's tables afterwards.
struct Reflection {
    int object;
    const VertexBuffer* draw;
    VertexBuffer* made;
};
std::vector<Reflection> reflections;

// Finds the object by the identity of its work mesh. The result is -1 if the mesh is not in the
// table, so the reflections must be asked for while the scene still holds its work meshes.
int workMeshIndex(SceneContext* scene, const MeshObject* mesh)
{
    for (int n = 0; n < scene->worldCount; n++)
        if (scene->worldWorkMeshes[n] == mesh) return n;
    return -1;
}

// A call with the wrong scene still gets recorded, but the added words make it differ from the
// expected text.
void call(SceneContext* scene, std::string what)
{
    if (scene != servedScene) what += " (another scene)";
    serviceCalls.push_back(what);
}

// Hands back a new, constructed but otherwise empty buffer. The passes are expected to store it in
// worldExtraBuffers, and the record lets the test check that each object got its own.
VertexBuffer* reflect(SceneContext* scene, MeshObject* mesh, VertexBuffer* draw, const char* kind)
{
    const int n = workMeshIndex(scene, mesh);
    call(scene, std::string(kind) + " " + std::to_string(n));
    auto* made = new VertexBuffer;
    VertexBuffer_construct(made);
    reflections.push_back({n, draw, made});
    return made;
}

// The entries are matched to the table's fields by position alone. Several have the same
// signature, the two reflection services among them, so swapping those would still compile and
// call the wrong one.
const PackageClosingServices kRecordingServices = {
    [](SceneContext* s) { call(s, "neighbours"); },
    [](SceneContext* s, int mode) { call(s, "daylight tree " + std::to_string(mode)); },
    [](SceneContext* s, int light, float a, float b) {
        // std::to_string writes six decimals, so 1 becomes "1.000000". The expected list builds
        // its text with the same function.
        call(s, "light tree " + std::to_string(light) + " " + std::to_string(a) + " " + std::to_string(b));
    },
    [](SceneContext* s) { call(s, "views"); },
    [](SceneContext* s, int n) { call(s, "edges " + std::to_string(n)); },
    [](SceneContext* s) {
        // The number of finished lighting jobs becomes part of the text, so the comparison also
        // proves that the pool was done before gathering began. With one job still running it
        // would read "gather after 1 jobs".
        std::lock_guard<std::mutex> hold(lightingJobsLock);
        call(s, "gather after " + std::to_string(lightingJobs.size()) + " jobs");
    },
    [](SceneContext* s) { call(s, "release work data"); },
    [](SceneContext* s, MeshObject* m, VertexBuffer* d) { return reflect(s, m, d, "reflection"); },
    [](SceneContext* s, MeshObject* m, VertexBuffer* d) { return reflect(s, m, d, "smoothed reflection"); },
};

struct ServicesTest : ClosingTest {
    void SetUp() override
    {
        // The base fixture comes first, since the lines below fill the scene and the device it has
        // prepared.
        ClosingTest::SetUp();
        servedScene = scene.get();
        serviceCalls.clear();
        lightingJobs.clear();
        reflections.clear();
        // Replaces the lighting of one object with a record of its number, so the tests see which
        // jobs the pool hands out without any lighting being computed.
        setPrecalcWorldObjectRoutine([](SceneContext*, int, int n) {
            std::lock_guard<std::mutex> hold(lightingJobsLock);
            lightingJobs.push_back(n);
        });
        // An exterior (kind 2, smoothed), a room, and a room with a node
        // graph, each with its precalculation mesh; two device lights.
        for (int n = 0; n < 3; n++) {
            MeshObject* o = newMeshObject();
            buildBoxMesh(o, 4, 4, 4);
            o->kind = n == 0 ? 2 : 0;
            o->position = {float(10 * n), 0, 0};
            scene->worldObjects[scene->worldCount++] = o;
            scene->worldWorkMeshes[n] = MeshObject_duplicate(o);
        }
        scene->package.smoothing[0] = 1;
        // The entry only has to be non-null: it points to a member of this fixture that holds a
        // null pointer, so the object counts as having a node graph with nothing in it.
        scene->worldNodeGraphs[2] = &fakeGraph;
        device->lightCount = 2;
        device->lights[0].position = {0, 1, 0};
        device->lights[1].position = {10, 1, 0};
    }
    void TearDown() override
    {
        // The entry points into the fixture, not to allocated memory, so it is cleared before the
        // base TearDown releases the scene's objects.
        scene->worldNodeGraphs[2] = nullptr;
        setPackageClosingServices(PackageClosingServices{});
        setPrecalcWorldObjectRoutine(nullptr);
        device->lightCount = 0;
        ClosingTest::TearDown();
    }
    BoneNode* fakeGraph = nullptr;
};

}  // namespace

TEST_F(ServicesTest, InstalledServicesAreCalledAtTheirStepsWithTheirArguments)
{
    setPackageClosingServices(kRecordingServices);
    ASSERT_EQ(runPackageClosingPasses(scene.get(), 0, 1), 1);
    // The jobs run on several threads and can finish in any order; only the set of objects
    // matters.
    std::sort(lightingJobs.begin(), lightingJobs.end());
    EXPECT_EQ(lightingJobs, (std::vector<int>{0, 1}));  // not the object with a node graph
    // The order is part of the check. Object 2 has a node graph, so it gets no lighting job and no
    // edges, yet it still gets a reflection. Object 0 is the one with smoothing set, and so the
    // only one to use the smoothed service.
    const std::vector<std::string> expected = {
        "neighbours",
        "daylight tree -1",  // an exterior object is lit at load
        "light tree 0 " + std::to_string(1.0f) + " " + std::to_string(1.0f),
        "light tree 1 " + std::to_string(1.0f) + " " + std::to_string(1.0f),
        "views",
        "edges 0",
        "edges 1",
        "gather after 2 jobs",
        "release work data",
        "smoothed reflection 0",
        "reflection 1",
        "reflection 2",
    };
    EXPECT_EQ(serviceCalls, expected);
    ASSERT_EQ(reflections.size(), 3u);
    for (const Reflection& r : reflections) {
        SCOPED_TRACE(r.object);
        ASSERT_GE(r.object, 0);
        EXPECT_EQ(r.draw, scene->worldVertexBuffers[r.object]);  // built before its reflection
        EXPECT_NE(r.draw, nullptr);
        EXPECT_EQ(scene->worldExtraBuffers[r.object], r.made);
    }
    // Smoothing also changes the draw buffer itself, which is made with its own mask.
    EXPECT_EQ(masks[scene->worldVertexBuffers[0]], kMaskWorldSmoothedDraw);
}

TEST_F(ServicesTest, WithoutAnExteriorObjectNoDaylightTreeIsBuilt)
{
    setPackageClosingServices(kRecordingServices);
    // Swaps the roles: object 0 becomes a room, and the only exterior left is the object with the
    // node graph.
    scene->worldObjects[0]->kind = 0;
    scene->worldObjects[2]->kind = 2;  // exterior, but its node graph keeps it out of the lighting
    runPackageClosingPasses(scene.get(), 0, 1);
    EXPECT_EQ(std::count(serviceCalls.begin(), serviceCalls.end(), "daylight tree -1"), 0);
    // The views step still ran, so the lighting took place and only the daylight tree was left
    // out.
    EXPECT_EQ(std::count(serviceCalls.begin(), serviceCalls.end(), "views"), 1);
}

TEST_F(ServicesTest, OnlyLoadsWithPrecalculationDataLightAtLoad)
{
    setPackageClosingServices(kRecordingServices);
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t result;
    };
    // Each case fails one condition: the first has no flags but a result of 0, the second has
    // precalculation data but is added to a scene that is kept.
    const Case cases[] = {
        {"no precalculation data", 0, 0},
        {"added to the scene (0x200000)", kLoadNoClear, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on the same scene, so the calls of the first must not count for the
        // second.
        serviceCalls.clear();
        runPackageClosingPasses(scene.get(), c.flags, c.result);
        // Finding the neighbours is the one service that doesn't depend on lighting at load.
        EXPECT_EQ(serviceCalls, (std::vector<std::string>{"neighbours"}));
        EXPECT_TRUE(lightingJobs.empty());
        for (int n = 0; n < 3; n++) EXPECT_EQ(scene->worldVertexBuffers[n], nullptr) << n;
    }
}

TEST_F(ServicesTest, AnEmptyTableLoadsWithoutWhatTheServicesMake)
{
    // With no services set, each step that would call one has to be passed over, and the load must
    // still return its result.
    setPackageClosingServices(PackageClosingServices{});
    ASSERT_EQ(runPackageClosingPasses(scene.get(), 0, 1), 1);
    EXPECT_TRUE(serviceCalls.empty());
    std::sort(lightingJobs.begin(), lightingJobs.end());
    EXPECT_EQ(lightingJobs, (std::vector<int>{0, 1}));  // the pool still hands out its jobs
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_NE(scene->worldVertexBuffers[n], nullptr);  // drawn without reflections
        EXPECT_EQ(scene->worldExtraBuffers[n], nullptr);
    }
    // The neighbour lists are filled by a service, so without it they stay empty.
    for (int n = 0; n < 3; n++) EXPECT_EQ(scene->worldNeighbours[n].count, 0);
}
