// Between frames: the triangle sorts of added objects of kind 88 (order,
// ties, start rule, their own threads and copies), the hand-over of the
// order into the index array, the finishing of background loads spread
// over frames, the deferred texture uploads of a loaded secondary scene, and
// the texture flush serving a slot maintenance request.
// GL-free: the buffers use no GL objects; runs under TSan.
#include "engine/between_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "scene/texture_maintenance.h"

namespace {

// A CPU-only buffer of n triangles with the identity index order.
struct TestBuffer {
    VertexBuffer b;
    explicit TestBuffer(int triangles)
    {
        VertexBuffer_construct(&b);
        b.indexCount = triangles * 3;
        b.indices = new uint32_t[(size_t)triangles * 3];
        for (int i = 0; i < triangles * 3; ++i) b.indices[i] = (uint32_t)i;
        b.usesGLBuffers = 0;
    }
    ~TestBuffer()
    {
        delete[] b.indices;
        delete[] b.faceOrder;
    }
};

// An object of kind 88 whose triangle t has its first vertex at (0, 0, z[t])
// and a zero normal slot.
void makeTriangles(MeshObject* o, const std::vector<float>& z)
{
    MeshObject_construct(o);
    MeshObject_allocate(o, (int)z.size() * 3, (int)z.size());
    o->kind = kMeshKindPoints;
    for (size_t t = 0; t < z.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            o->vertices[3 * t + k].pos = {(float)k, 0.0f, z[t]};
            o->vertices[3 * t + k].normal = {0, 0, 0};
        }
        o->faces[t].v[0] = (int)(3 * t);
        o->faces[t].v[1] = (int)(3 * t + 1);
        o->faces[t].v[2] = (int)(3 * t + 2);
    }
}

void freeObject(MeshObject* o)
{
    MeshObject_release(o);
    MeshObject_destruct(o);
}

bool waitIdle(VertexBuffer* b)
{
    for (int i = 0; i < 5000; ++i) {
        if (b->faceSortState.load(std::memory_order_acquire) >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

Matrix4 identity()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

TEST(TriangleSort, ThreeTrianglesFarthestFirstWithTheLeftWinningTies)
{
    // From the eye at the origin: triangle 1 is farthest, 0 and 2 tie.
    MeshObject o;
    makeTriangles(&o, {2.0f, 5.0f, -2.0f});
    TestBuffer buffer(3);
    sortTrianglesBackToFront(&mainScene, &buffer.b, &o, {0, 0, 0}, {0, 0, 1}, identity());
    ASSERT_EQ(buffer.b.faceSortState.load(), 1);
    EXPECT_EQ(std::vector<int32_t>(buffer.b.faceOrder, buffer.b.faceOrder + 3), (std::vector<int32_t>{1, 0, 2}));
    applyTriangleOrder(&mainScene, &buffer.b, &o);
    EXPECT_EQ(buffer.b.faceSortState.load(), 0);
    EXPECT_EQ(std::vector<uint32_t>(buffer.b.indices, buffer.b.indices + 9),
              (std::vector<uint32_t>{3, 4, 5, 0, 1, 2, 6, 7, 8}));
    // The matrix places the object: moved to z = 10, triangle 2 is nearest.
    Matrix4 m = identity();
    mat4AddTranslation(&m, 0, 0, 10);
    sortTrianglesBackToFront(&mainScene, &buffer.b, &o, {0, 0, 0}, {0, 0, 1}, m);
    EXPECT_EQ(std::vector<int32_t>(buffer.b.faceOrder, buffer.b.faceOrder + 3), (std::vector<int32_t>{1, 0, 2}));
    sortTrianglesBackToFront(&mainScene, &buffer.b, &o, {0, 0, 20}, {0, 0, -1}, identity());
    EXPECT_EQ(std::vector<int32_t>(buffer.b.faceOrder, buffer.b.faceOrder + 3), (std::vector<int32_t>{2, 0, 1}));
    freeObject(&o);
}

TEST(TriangleSort, KeyIsTheFartherOfTheTwoNormalOffsets)
{
    // Triangle 0 at z 3 with a normal slot of length 4 reaches z 7.
    std::vector<float> points = {0, 0, 3, 0, 0, 4, 0, 0, 6, 0, 0, 0};
    int32_t order[2] = {0, 1};
    computeTriangleOrder(points.data(), 2, {0, 0, 0}, identity(), order);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 1);
}

TEST(TriangleSort, ObjectsThatCannotBeSortedGoBackToIdle)
{
    struct Case {
        const char* name;
        int vertices, faces, bufferTriangles;
    };
    const Case cases[] = {
        {"vertex count not three times the faces", 7, 2, 3},
        {"no faces", 0, 0, 3},
        {"faces but a different count", 9, 2, 3},
        {"buffer smaller than the object", 9, 3, 2},
    };
    for (const Case& c : cases) {
        MeshObject o;
        MeshObject_construct(&o);
        MeshObject_allocate(&o, c.vertices, c.faces);
        TestBuffer buffer(c.bufferTriangles);
        buffer.b.faceSortState.store(-1);
        EXPECT_EQ(makeTriangleSortJob(&buffer.b, &o, {0, 0, 0}, {0, 0, 1}, identity()), nullptr) << c.name;
        EXPECT_EQ(buffer.b.faceSortState.load(), 0) << c.name;
        buffer.b.faceSortState.store(1);
        applyTriangleOrder(&mainScene, &buffer.b, &o);
        EXPECT_EQ(buffer.b.faceSortState.load(), 0) << c.name;
        freeObject(&o);
    }
}

TEST(TriangleSort, TheJobSortsItsCopyAfterTheObjectIsGone)
{
    MeshObject* o = new MeshObject;
    makeTriangles(o, {1.0f, 3.0f, 2.0f, 9.0f});
    TestBuffer buffer(4);
    TriangleSortJob* job = makeTriangleSortJob(&buffer.b, o, {0, 0, 0}, {0, 0, 1}, identity());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(buffer.b.faceSortState.load(), -1);
    freeObject(o);  // the object is deleted before the job runs
    delete o;
    std::thread(runTriangleSortJob, job).join();
    EXPECT_EQ(buffer.b.faceSortState.load(), 1);
    EXPECT_EQ(std::vector<int32_t>(buffer.b.faceOrder, buffer.b.faceOrder + 4), (std::vector<int32_t>{3, 1, 2, 0}));
}

TEST(TriangleSort, ConcurrentSortsShareNoScratch)
{
    // Many triangles each, sorted at the same time on their own threads.
    std::vector<float> za, zb;
    for (int i = 0; i < 4000; ++i) {
        za.push_back((float)((i * 37) % 4000));
        zb.push_back((float)(-((i * 53) % 4000)));
    }
    MeshObject a, b;
    makeTriangles(&a, za);
    makeTriangles(&b, zb);
    TestBuffer ba(4000), bb(4000);
    TriangleSortJob* ja = makeTriangleSortJob(&ba.b, &a, {0, 0, -1}, {0, 0, 0}, identity());
    TriangleSortJob* jb = makeTriangleSortJob(&bb.b, &b, {0, 0, 1}, {0, 0, 0}, identity());
    ASSERT_TRUE(ja && jb);
    std::thread ta(runTriangleSortJob, ja), tb(runTriangleSortJob, jb);
    ta.join();
    tb.join();
    for (int i = 1; i < 4000; ++i) {
        EXPECT_GE(za[ba.b.faceOrder[i - 1]], za[ba.b.faceOrder[i]]);
        EXPECT_LE(zb[bb.b.faceOrder[i - 1]], zb[bb.b.faceOrder[i]]);
    }
    freeObject(&a);
    freeObject(&b);
}

class SortStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            makeTriangles(&objects[i], {1.0f, 2.0f});
            objects[i].modified = 0;  // its buffer is up to date
            mainScene.addedObjects[i] = &objects[i];
            buffers[i] = new TestBuffer(2);
            mainScene.addedVertexBuffers[i] = &buffers[i]->b;
        }
        objects[2].kind = 1;  // not drawn back to front
        mainScene.addedCount = 3;
        mainScene.superRendu = 0;
        animationPlaying = 0;
        resetCameraRig();
        lastSortEye = {0, 0, 0};
    }
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            waitIdle(&buffers[i]->b);
            mainScene.addedObjects[i] = nullptr;
            mainScene.addedVertexBuffers[i] = nullptr;
            delete buffers[i];
            freeObject(&objects[i]);
        }
        mainScene.addedCount = 0;
    }
    int started()
    {
        int n = 0;
        for (int i = 0; i < 3; ++i) n += buffers[i]->b.faceOrder ? 1 : 0;
        return n;
    }
    MeshObject objects[3];
    TestBuffer* buffers[3];
};

TEST_F(SortStart, StillCameraStartsNothingAMoveStartsOnePerIdleBuffer)
{
    cameraRig.eye = {0.2f, 0, 0};
    startTriangleSortJobs();
    EXPECT_EQ(started(), 0);
    // Object 1's buffer is busy (a job of its own still runs).
    buffers[1]->b.faceSortState.store(-1);
    cameraRig.eye = {0.3f, 0, 0};
    startTriangleSortJobs();
    EXPECT_FLOAT_EQ(lastSortEye.x, 0.3f);
    ASSERT_TRUE(waitIdle(&buffers[0]->b) || buffers[0]->b.faceSortState.load() == 1);
    EXPECT_NE(buffers[0]->b.faceOrder, nullptr);
    EXPECT_EQ(buffers[1]->b.faceOrder, nullptr);
    EXPECT_EQ(buffers[2]->b.faceOrder, nullptr);  // kind 1
    buffers[1]->b.faceSortState.store(0);
    // The finished order is applied by a later call, whatever the eye does.
    for (int i = 0; i < 5000 && buffers[0]->b.faceSortState.load(std::memory_order_acquire) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    startTriangleSortJobs();
    EXPECT_EQ(buffers[0]->b.faceSortState.load(), 0);
    EXPECT_EQ(buffers[0]->b.indices[0], 3u);  // triangle 1 (z 2) first
    // A dirty object waits for its rebuild.
    objects[0].modified = 1;
    cameraRig.eye = {5, 0, 0};
    startTriangleSortJobs();
    EXPECT_EQ(buffers[0]->b.faceSortState.load(), 0);
    EXPECT_FLOAT_EQ(lastSortEye.x, 5.0f);  // object 1 started
}

TEST(QueuedLoads, TwentyFiveAddedObjectsAreReadyInTheFrameThatBuildsObject24)
{
    SecondaryScene* s = prepareSecondaryScene(40, true);
    ASSERT_NE(s, nullptr);
    s->scene->addedCount = 25;
    s->ready = 0;
    SecondaryLoadJob* job = newSecondaryLoadJob(s, "folder", "scene.pak");
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->path, "folder/scene.pak");
    appendSecondaryLoadJob(job);
    // Still reading: passed over.
    EXPECT_TRUE(finishQueuedSceneLoads());
    EXPECT_EQ(job->status.load(), -1);
    job->status.store(0, std::memory_order_release);
    std::vector<int> statuses;
    int frames = 0;
    while (s->ready == 0 && frames < 20) {
        finishQueuedSceneLoads();
        ++frames;
        if (s->ready == 0) statuses.push_back(job->status.load());
    }
    EXPECT_EQ(frames, 9);
    EXPECT_EQ(statuses, (std::vector<int>{3, 6, 9, 12, 15, 18, 21, 24}));
    EXPECT_EQ(secondaryLoadJobs.count, 0);
    EXPECT_FALSE(finishQueuedSceneLoads());
    s->scene->addedCount = 0;
    freeSecondaryScene(40);
    EXPECT_EQ(secondarySceneAt(40), nullptr);
}

TEST(QueuedLoads, FinishedJobsLeaveTheListEvenWhenItsCountWasLost)
{
    // Two scenes with nothing left to build; the list's count no longer
    // matches its links. Both jobs must still be unlinked and freed, or the
    // scene close would wait on them for good.
    SecondaryScene* a = prepareSecondaryScene(44, true);
    SecondaryScene* b = prepareSecondaryScene(45, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->scene->addedCount = 0;
    b->scene->addedCount = 0;
    a->ready = b->ready = 0;
    SecondaryLoadJob* ja = newSecondaryLoadJob(a, "folder", "a.pak");
    SecondaryLoadJob* jb = newSecondaryLoadJob(b, "folder", "b.pak");
    ASSERT_NE(ja, nullptr);
    ASSERT_NE(jb, nullptr);
    appendSecondaryLoadJob(ja);
    appendSecondaryLoadJob(jb);
    ja->status.store(1, std::memory_order_release);
    jb->status.store(1, std::memory_order_release);
    secondaryLoadJobs.count = 0;
    EXPECT_TRUE(finishQueuedSceneLoads());
    EXPECT_EQ(a->ready, 1);
    EXPECT_EQ(b->ready, 1);
    EXPECT_EQ(secondaryLoadJobs.first, nullptr);
    EXPECT_EQ(secondaryLoadJobs.last, nullptr);
    EXPECT_EQ(secondaryLoadJobs.count, 0);
    EXPECT_FALSE(finishQueuedSceneLoads());
    freeSecondaryScene(44);
    freeSecondaryScene(45);
}

// A secondary scene loaded with deferred textures shows 16 x 16 stand-ins
// until the frames' upload steps bring its decoded images: the poll serves
// every ready scene whose deferred load is still outstanding.
TEST(DeferredUploads, TheFramesPollBringsASecondarySceneItsDecodedTextures)
{
    SecondaryScene* s = prepareSecondaryScene(43, false);
    ASSERT_NE(s, nullptr);
    SceneContext* ctx = s->scene;
    ctx->device = nullptr;  // the decode and the slot's bookkeeping; no GL
    std::vector<unsigned char> rgba(6 * 2 * 4, 200), png(pngEncodedBound(6, 2, 3));
    ImageBuffer image;
    image.pixels = rgba.data();
    image.width = 6;
    image.height = 2;
    size_t size = 0;
    ASSERT_EQ(encodePNGMemoryRgb(&image, 0, png.data(), png.size(), &size), 0);
    TextureSlot& slot = ctx->textureTables.textures[5];
    slot.inUse = 1;
    slot.alphaPercent = 100;
    slot.storedBytes = static_cast<uint8_t*>(std::malloc(size));
    ASSERT_NE(slot.storedBytes, nullptr);
    std::memcpy(slot.storedBytes, png.data(), size);
    slot.storedSize = int32_t(size);
    slot.width = slot.height = 16;  // the stand-in's size, as the load leaves it
    beginDeferredTextureDecoding(ctx, 0x80000, 1);
    s->ready = 1;
    int frames = 0;
    while (ctx->textureTables.deferredPending && frames < 5000) {
        pollDeferredTextureUploads();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++frames;
    }
    EXPECT_EQ(ctx->textureTables.deferredPending, 0);
    EXPECT_EQ(ctx->textureTables.jobs[5].state.load(), -1);  // decoded and uploaded
    EXPECT_EQ(slot.width, 6);
    EXPECT_EQ(slot.height, 2);
    EXPECT_FALSE(pollDeferredTextureUploads());  // nothing is left for any scene
    freeSecondaryScene(43);
    EXPECT_EQ(secondarySceneAt(43), nullptr);
}

TEST(QueuedLoads, OverLongPathsFailTheLoad)
{
    std::string name(3000, 'a');
    EXPECT_EQ(newSecondaryLoadJob(nullptr, "folder", name.c_str()), nullptr);
    EXPECT_EQ(loadSecondarySceneOnTheFly(41, "folder", name.c_str()), -1);
    EXPECT_EQ(secondarySceneAt(41), nullptr);
    std::string fits(2052 - 8, 'b');
    SecondaryLoadJob* job = newSecondaryLoadJob(nullptr, "folder", fits.c_str());
    ASSERT_NE(job, nullptr);  // 6 + 1 + 2044 characters and the NUL: 2,052 bytes
    delete job;
    std::string over(2052 - 7, 'b');
    EXPECT_EQ(newSecondaryLoadJob(nullptr, "folder", over.c_str()), nullptr);
}

}  // namespace

namespace {

TEST(UpdateVertexBuffer, ShadesTheWorkTripleAndPutsItBack)
{
    MeshObject o;
    MeshObject_construct(&o);
    MeshObject_allocate(&o, 2, 0);
    std::snprintf(o.name, sizeof o.name, "NAVDOOR");
    o.vertices[0].pos = {1, 0, 0};
    o.vertices[1].pos = {0, 2, 0};
    o.vertices[0].pos2 = {7, 7, 7};
    o.vertices[0].normal = {0, 1, 0};
    o.vertices[1].normal = {0, -1, 0};
    SceneContext* scene = &mainScene;
    RenderDevice* savedDevice = scene->device;
    scene->device = nullptr;  // no buffer is built without a device
    scene->addedObjects[0] = &o;
    scene->addedCount = 1;
    scene->dayLightVector = {0, 1, 0};
    scene->editedObject = 3;
    scene->focusObject = 4;
    // Not dirty: nothing but the marks.
    o.modified = 0;
    refreshAddedObjectBuffer(0);
    EXPECT_FLOAT_EQ(o.vertices[0].pos2.x, 7);
    EXPECT_EQ(refreshedEditedObject, 3);
    EXPECT_EQ(refreshedFocusObject, 4);
    // Dirty: radius, shade and alpha, then the work triple restored.
    o.modified = 1;
    refreshAddedObjectBuffer(0);
    EXPECT_EQ(o.modified, 0);
    EXPECT_FLOAT_EQ(o.radius, 2.0f);
    EXPECT_FLOAT_EQ(o.vertices[0].colour[3], 0.5f);  // a "NAV" object
    EXPECT_FLOAT_EQ(o.vertices[0].pos2.x, 7);
    EXPECT_FLOAT_EQ(o.vertices[0].world.x, 1.0f);  // world positions rewritten
    EXPECT_EQ(scene->addedVertexBuffers[0], nullptr);
    scene->addedObjects[0] = nullptr;
    scene->addedCount = 0;
    refreshAddedObjectBuffer(0);  // no object: nothing to release
    refreshAddedObjectBuffer(-1);
    refreshAddedObjectBuffer(9000);
    scene->device = savedDevice;
    MeshObject_release(&o);
    MeshObject_destruct(&o);
}

TEST(TextureFlush, ServesAMaintenanceRequestOnceBeforeUploading)
{
    // Slot 5 in use alone; a world face on it moves to 0 with the compaction.
    SceneContext* scene = &mainScene;
    TextureSlot& slot = scene->textureTables.textures[5];
    slot.inUse = 1;
    slot.width = slot.height = 1;
    slot.pixels = static_cast<uint8_t*>(std::calloc(4, 1));
    MeshObject o;
    MeshObject_construct(&o);
    MeshObject_allocate(&o, 3, 1);
    o.faces[0].texture = 5;
    const int savedCount = scene->worldCount;
    MeshObject* savedFirst = scene->worldObjects[0];
    scene->worldObjects[0] = &o;
    scene->worldCount = 1;
    textureMaintenanceRequest = kTextureRequestCompact;
    flushPendingTextureUploads();
    EXPECT_EQ(textureMaintenanceRequest, kTextureRequestNone);
    EXPECT_EQ(o.faces[0].texture, 0);
    EXPECT_EQ(scene->textureTables.textures[0].inUse, 1);
    o.faces[0].texture = 7;  // free: a second compaction would make it -1
    flushPendingTextureUploads();
    EXPECT_EQ(o.faces[0].texture, 7);
    scene->worldObjects[0] = savedFirst;
    scene->worldCount = savedCount;
    std::free(scene->textureTables.textures[0].pixels);
    resetTextureSlot(&scene->textureTables.textures[0]);
    resetTextureSlot(&scene->textureTables.bumps[0]);
    MeshObject_release(&o);
    MeshObject_destruct(&o);
}

}  // namespace
