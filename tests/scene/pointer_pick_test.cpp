// Pointer picks over the world and added tables: nearest face, world before
// added at equal distances, back faces of objects of a nonzero kind, misses
// that keep the object, refused directions; and texture colour samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "scene/pointer_pick.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

namespace {

// One triangle in the plane z = depth around the z axis; its normal faces
// the camera at the origin (-z), or away from it.
MeshObject* plate(float depth, bool facingCamera, int kind = 0)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 1);
    // The corner at (-1, -1) and the two legs of length 4 put the slanted edge on x + y = 2, so
    // the z axis passes inside the triangle and a ray along +z meets it at exactly z = depth.
    const Vector3 a = {-1, -1, depth}, b = {3, -1, depth}, c = {-1, 3, depth};
    o->vertices[0].pos = a;
    // Swapping b and c reverses the winding together with the normal set below, so the two
    // variants differ in both.
    o->vertices[1].pos = facingCamera ? b : c;
    o->vertices[2].pos = facingCamera ? c : b;
    for (int k = 0; k < 3; ++k) o->faces[0].v[k] = k;
    refreshFaceVertexPointers(o);
    o->faces[0].normal = {0.0f, 0.0f, facingCamera ? -1.0f : 1.0f};
    o->kind = kind;
    // This comes last because the world vertices follow from the positions stored above; a later
    // change of position needs another call.
    computeObjectWorldVertices(o);
    return o;
}

struct PointerPickTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        ASSERT_TRUE(scene);
        scene->cameraEye = {0.0f, 0.0f, 0.0f};
        // pointerPick is a global that outlives each test, and a miss leaves its object and point
        // alone, so a stale pick would leak into the next test without this reset.
        pointerPick = PointerPick{};
    }
    void TearDown() override
    {
        // Emptying the slots and counts lets a test call this halfway through as well: the run
        // after the test body then finds only what was added since.
        for (int n = 0; n < scene->worldCount; ++n)
            deleteMeshObject(scene->worldObjects[n]), scene->worldObjects[n] = nullptr;
        for (int n = 0; n < scene->addedCount; ++n)
            deleteMeshObject(scene->addedObjects[n]), scene->addedObjects[n] = nullptr;
        scene->worldCount = scene->addedCount = 0;
    }
    void world(MeshObject* o) { scene->worldObjects[scene->worldCount++] = o; }
    void added(MeshObject* o) { scene->addedObjects[scene->addedCount++] = o; }
};

}  // namespace

TEST_F(PointerPickTest, WorldFaceWinsAtAnEqualDistanceAndNearerAddedWins)
{
    world(plate(7.5f, true));
    added(plate(7.5f, true));
    ASSERT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 1);
    EXPECT_EQ(pointerPick.kind, 1);
    EXPECT_EQ(pointerPick.object, 0);
    EXPECT_EQ(pointerPick.face, 0);
    EXPECT_FLOAT_EQ(pointerPick.point.z, 7.5f);
    added(plate(5.0f, true));
    // The direction has length 2, yet the hit point is still z = 5, so the distance must not
    // depend on the ray's length. The new plate is the second added object, hence index 1 below.
    ASSERT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 2.0f}), 1);
    EXPECT_EQ(pointerPick.kind, 2);
    EXPECT_EQ(pointerPick.object, 1);
    EXPECT_FLOAT_EQ(pointerPick.point.z, 5.0f);
}

TEST_F(PointerPickTest, AMissKeepsTheObjectAndPoint)
{
    world(plate(7.5f, true));
    ASSERT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 1);
    // A ray along +y stays at z = 0 and never reaches the plate at 7.5. The miss sets face and
    // kind to -1 but leaves object 0 and the old point readable.
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 1.0f, 0.0f}), 0);
    EXPECT_EQ(pointerPick.face, -1);
    EXPECT_EQ(pointerPick.kind, -1);
    EXPECT_EQ(pointerPick.object, 0);
    EXPECT_FLOAT_EQ(pointerPick.point.z, 7.5f);
    // Zero and non-finite directions hit nothing.
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, NAN}), 0);
    // A face facing away is not picked.
    pointerPick = PointerPick{};
    // Only the stored normal is turned, not the winding, so the refusal that follows rests on the
    // normal. Object stays at its default of -1 because a miss does not write it.
    scene->worldObjects[0]->faces[0].normal = {0.0f, 0.0f, 1.0f};
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 0);
    EXPECT_EQ(pointerPick.object, -1);
}

TEST_F(PointerPickTest, ObjectsOfANonzeroKindArePickedByTheirBackFaces)
{
    world(plate(7.5f, false, 3));
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 1);
    EXPECT_EQ(pointerPick.kind, 1);
    // The plate of the first half has to leave the table, or it would still be hit and hide the
    // refusal expected next.
    TearDown();
    world(plate(7.5f, true, 3));
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 0);
    // Added objects always take the faces that face the ray.
    TearDown();
    added(plate(7.5f, false, 3));
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 0);
}

TEST_F(PointerPickTest, EmptyObjectsAndTheBoundingSphereAreSkipped)
{
    MeshObject* empty = newMeshObject();
    world(empty);
    MeshObject* far = plate(7.5f, true);
    // The world vertices were computed before this move and are not recomputed here, so the sphere
    // test is what rejects the plate. The farthest corner, (3, -1, 7.5), is about 8.14 from the
    // object's origin, well short of 50.
    far->position = {50.0f, 0.0f, 0.0f};  // its sphere (radius about 8) misses the ray
    world(far);
    EXPECT_EQ(pickPointerAlongRay(scene.get(), {0.0f, 0.0f, 1.0f}), 0);
    int32_t face = -1;
    Vector3 point{};
    MeshObject* near = plate(7.5f, true);
    added(near);
    ASSERT_TRUE(pickObjectFace(scene.get(), near, {0, 0, 0}, {0, 0, 1}, &face, &point));
    EXPECT_EQ(face, 0);
    EXPECT_FLOAT_EQ(point.z, 7.5f);
    EXPECT_FALSE(pickObjectFace(scene.get(), far, {0, 0, 0}, {0, 0, 1}, &face, &point));
    EXPECT_FALSE(pickObjectFace(scene.get(), empty, {0, 0, 0}, {0, 0, 1}, &face, &point));
}

TEST_F(PointerPickTest, TextureColoursWrapAndRefuseBadSlots)
{
    TextureSlot& slot = scene->textureTables.textures[5];
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(4 * 4 * 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = pixels + (y * 4 + x) * 4;
            // Red encodes the column and green the row, so a sample tells which texel was read:
            // column 2, row 1 gives 120 and 60.
            p[0] = uint8_t(x * 60);
            p[1] = uint8_t(y * 60);
            p[2] = 255;
            p[3] = 51;
        }
    slot.pixels = pixels;
    slot.width = slot.height = 4;
    slot.inUse = 1;
    // u = 1.0 wraps to column 0, so red is 0; v = 0.3 gives 0.3 * 4 = 1.2, which is row 1 and
    // green 60. Alpha is 51 / 255 = 0.2.
    Vector4 c = sampleTextureColor(scene.get(), 5, 1.0f, 0.3f);
    EXPECT_FLOAT_EQ(c.x, 0.0f);
    EXPECT_FLOAT_EQ(c.y, 60.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.z, 1.0f);
    EXPECT_FLOAT_EQ(c.w, 0.2f);
    // Negative coordinates wrap upwards: -0.25 becomes 0.75, column 3, red 180; -1.5 becomes 0.5,
    // row 2, green 120.
    c = sampleTextureColor(scene.get(), 5, -0.25f, -1.5f);
    EXPECT_FLOAT_EQ(c.x, 180.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.y, 120.0f / 255.0f);
    // -1 and 448 are refused as slot numbers, while 6 is a slot this test never fills; each gives
    // a colour of zeros.
    for (int bad : {-1, 448, 6}) {
        c = sampleTextureColor(scene.get(), bad, 0.5f, 0.5f);
        EXPECT_EQ(c.x + c.y + c.z + c.w, 0.0f) << bad;
    }
    slot.width = 0;
    c = sampleTextureColor(scene.get(), 5, 0.5f, 0.5f);
    EXPECT_EQ(c.z, 0.0f);
    // The slot lets go of the pixels before they are freed, so the scene is not destroyed with a
    // pointer to a released block.
    slot.pixels = nullptr;
    slot.width = slot.height = 0;
    slot.inUse = 0;
    std::free(pixels);
}
