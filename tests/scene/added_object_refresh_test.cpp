// The refresh of modified added objects and the extra vertex-buffer table.
#include "scene/added_object_refresh.h"

#include <gtest/gtest.h>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/scene_context.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/render/device/draw_fixture.h"

namespace {

MeshObject* addedCube(SceneContext* scene, int sourceIndex)
{
    MeshObject* o = meshtest::cube8().release();
    o->sourceIndex = sourceIndex;
    o->modified = 0;
    appendSceneAddedObject(scene, o);
    return o;
}

// The scene does not own what a test appends: the objects go here.
void deleteAddedObjects(SceneContext* scene)
{
    for (int i = 0; i < scene->addedCount; i++) {
        deleteMeshObject(scene->addedObjects[i]);
        scene->addedObjects[i] = nullptr;
    }
    scene->addedCount = 0;
}

TEST(AddedObjectRefresh, SharingObjectsFollowTheirOwner)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    scene->objectsLoadedFlag = 1;
    MeshObject* owner = addedCube(scene.get(), -1);
    MeshObject* sharer = addedCube(scene.get(), 0);
    MeshObject* idle = addedCube(scene.get(), -1);
    MeshObject* lone = addedCube(scene.get(), 2);
    VertexBuffer* ownBuffer = new VertexBuffer{};
    VertexBuffer* idleBuffer = new VertexBuffer{};
    scene->addedVertexBuffers[0] = ownBuffer;
    scene->addedVertexBuffers[1] = ownBuffer;  // shared
    scene->addedVertexBuffers[2] = idleBuffer;
    scene->addedVertexBuffers[3] = idleBuffer;
    owner->modified = 1;
    lone->modified = 1;  // shares object 2: only its flag is cleared
    refreshModifiedAddedObjects(scene.get());
    EXPECT_EQ(owner->modified, 0);
    EXPECT_EQ(lone->modified, 0);
    EXPECT_EQ(sharer->modified, 0);
    // The owner's buffers were freed (the renderer builds new ones); the
    // object sharing them took the owner's pointers.
    EXPECT_EQ(scene->addedVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->addedVertexBuffers[1], nullptr);
    // Object 2 was not modified: its buffer and its sharer's stay.
    EXPECT_EQ(scene->addedVertexBuffers[2], idleBuffer);
    EXPECT_EQ(scene->addedVertexBuffers[3], idleBuffer);
    (void)idle;
    scene->addedVertexBuffers[2] = scene->addedVertexBuffers[3] = nullptr;
    delete idleBuffer;
    deleteAddedObjects(scene.get());
}

TEST(AddedObjectRefresh, NothingBeforeTheObjectsAreLoaded)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    scene->objectsLoadedFlag = 0;
    MeshObject* owner = addedCube(scene.get(), -1);
    owner->modified = 1;
    refreshModifiedAddedObjects(scene.get());
    EXPECT_EQ(owner->modified, 1);
    refreshModifiedAddedObjects(nullptr);
    deleteAddedObjects(scene.get());
}

TEST(AddedObjectRefresh, ExtraBufferSlotsOutsideTheTableAreIgnored)
{
    VertexBuffer buffer{};
    setExtraVertexBuffer(3, &buffer);
    EXPECT_EQ(extraVertexBuffer(3), &buffer);
    setExtraVertexBuffer(8, &buffer);
    setExtraVertexBuffer(-1, &buffer);
    EXPECT_EQ(extraVertexBuffer(8), nullptr);
    EXPECT_EQ(extraVertexBuffer(-1), nullptr);
    for (int i = 0; i < kExtraVertexBuffers; i++) EXPECT_EQ(extraVertexBuffers[i], i == 3 ? &buffer : nullptr);
    setExtraVertexBuffer(3, nullptr);
    drawExtraVertexBuffers(nullptr);  // no device: nothing drawn
}

struct ExtraBuffersDraw : drawtest::DrawTest {};

// A buffer in a slot is drawn at the identity world matrix where its geometry
// lies; the rest of the image and an emptied slot draw nothing.
TEST_F(ExtraBuffersDraw, ASetSlotIsDrawnWhereItsGeometryLies)
{
    Matrix4 view;
    mat4Identity(&view);
    setViewMatrix(d, &view);
    // A GL perspective (row vectors): focal 1.5, near 0.1, far 100.
    Matrix4& p = d->matrices[kSceneProjectionMatrix];
    for (float& x : p.m) x = 0;
    p[0] = p[5] = 1.5f;
    p[10] = -100.1f / 99.9f;
    p[11] = -1;
    p[14] = -20.0f / 99.9f;
    setProjectionFromScene(d);
    meshtest::ObjectPtr cube = meshtest::cube8();
    for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].pos.z += 5.0f;  // in front of the eye
    VertexBuffer* vb = buildVertexBufferFromMeshNoLightmap(d, cube.get(), 0x2087);
    ASSERT_NE(vb, nullptr);
    setExtraVertexBuffer(3, vb);
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    const int before = draws();
    drawExtraVertexBuffers(d);
    EXPECT_EQ(draws(), before + 1);
    std::vector<uint8_t> px = pixels();
    EXPECT_FALSE(drawtest::near(at(px, drawtest::kSide / 2, drawtest::kSide / 2), {0, 0, 255, 255}));
    EXPECT_TRUE(drawtest::near(at(px, 2, 2), {0, 0, 255, 255}));
    setExtraVertexBuffer(3, nullptr);
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    drawExtraVertexBuffers(d);
    EXPECT_EQ(draws(), before + 1);
    EXPECT_TRUE(drawtest::near(at(pixels(), drawtest::kSide / 2, drawtest::kSide / 2), {0, 0, 255, 255}));
    deleteVertexBuffer(vb);
}

}  // namespace
