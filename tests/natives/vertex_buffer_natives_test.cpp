// The vertex-buffer natives called from scripts, in a GL
// context: face ranges on an added object of 100 faces whose draw buffer (300
// indices, one index range) the test makes, the lock through which setNormal
// writes a vertex, setFaceQuad on the selection, the range checks of the
// rebuilds, and the flat bump images of deleteAllBumpMaps.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "natives/locked_buffer.h"
#include "render/device/vertex_buffer.h"
#include "renderers/scene_object_passes.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "scene/texture_slots.h"
#include "tests/natives/script_cases.h"
#include "tests/render/device/gl_context.h"

namespace {

// Runs the vertex-buffer natives from script text and checks both the numbers the script echoes
// and the engine state left behind. Before each test a fixture makes its own scene current, with a
// strip mesh as added object 0 and a hand-built draw buffer in the matching slot. The script
// statements go through numbers(), and the tests then read the index range, the normals, the faces
// or the texture slots directly. The current scene, the selection and the lock are globals, so
// they are set before a test and put back after it.
constexpr int kFaces = 100;

class VertexBufferNatives : public GlTest {
protected:
    // Holds the scene for the whole test, while currentScene gets only a raw pointer to it.
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // Second pointer to the buffer in scene->addedVertexBuffers[0]. TearDown frees through the
    // scene slot, so a test that empties the slot must put the buffer back, and after a rebuild
    // this pointer must not be used.
    VertexBuffer* buffer = nullptr;

    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // Selection and lock live outside the scene, so a new scene alone would not clear what an
        // earlier test left in them.
        clearSelectedObject();
        lockedVertexBuffer = {};
        MeshObject* o = newMeshObject();
        // A strip of F triangles needs F + 2 vertices: 100 faces use vertices 0 to 101.
        MeshObject_allocate(o, kFaces + 2, kFaces);
        // The z value alternates between 0 and 1, so no three consecutive vertices lie on one line
        // and each face has an area.
        for (int i = 0; i < kFaces + 2; i++) o->vertices[i].pos = {float(i), 0.0f, float(i % 2)};
        for (int f = 0; f < kFaces; f++) {
            o->faces[f].v[0] = f;
            o->faces[f].v[1] = f + 1;
            o->faces[f].v[2] = f + 2;
        }
        // Faces hold vertex pointers (vp) beside their indices, so this has to come after the
        // index loop.
        refreshFaceVertexPointers(o);
        mat4Identity(&o->worldMatrix);
        scene->addedObjects[0] = o;
        scene->addedCount = 1;
        buffer = new VertexBuffer;
        VertexBuffer_construct(buffer);
        buffer->flags = VB_XYZ | VB_NORMAL;
        allocateVertexBufferNoKeys(buffer, kFaces + 2, 3 * kFaces);
        VertexBufferSubset range = makeVertexBufferSubset();
        range.startIndex = 0;
        // endIndex is exclusive and counts indices, not faces: 3 x 100 = 300. The expected values
        // in the tests are therefore face numbers times three.
        range.endIndex = 3 * kFaces;
        range.maxVertex = kFaces + 2;
        appendVertexBufferSubset(buffer, range);
        scene->addedVertexBuffers[0] = buffer;
    }
    void TearDown() override
    {
        currentScene = saved;
        clearSelectedObject();
        lockedVertexBuffer = {};
        // Frees whatever buffer the slot holds now, which after a rebuild is no longer the one
        // SetUp made.
        deleteVertexBuffer(scene->addedVertexBuffers[0]);
        scene->addedVertexBuffers[0] = nullptr;
        for (int i = 0; i < scene->addedCount; i++) {
            deleteMeshObject(scene->addedObjects[i]);
            scene->addedObjects[i] = nullptr;
        }
        scene->addedCount = 0;
    }

    // Runs the statements as one script and returns the echoed numbers in echo order; a call
    // without echoInt adds nothing to the list. The exit code check is not fatal, so a failing
    // script still returns what it printed, and the message shows its text and errors.
    std::vector<double> numbers(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    // Looks up the first subset at each call, so it shows the range as the last script left it. It
    // needs a non-null buffer that still has a subset.
    const VertexBufferSubset& range() const { return *buffer->firstSubset; }
};

TEST_F(VertexBufferNatives, LimitDrawsTheFirstFacesAndTheResetDrawsAll)
{
    EXPECT_EQ(numbers("echoInt(limitFacesVertexBuffer(0,0.5));"), (std::vector<double>{1}));
    EXPECT_EQ(range().startIndex, 0);
    // Half of 100 faces is 50, and 50 x 3 = 150.
    EXPECT_EQ(range().endIndex, 150);
    EXPECT_EQ(numbers("echoInt(limitFacesVertexBufferResetAll());"), (std::vector<double>{1}));
    EXPECT_EQ(range().endIndex, 300);
}

TEST_F(VertexBufferNatives, StartDrawsTheLastFaces)
{
    // The share is skipped from the front: 0.25 x 100 = 25 faces, so drawing starts at index 75
    // and the end stays put.
    EXPECT_EQ(numbers("echoInt(startFacesVertexBuffer(0,0.25));"), (std::vector<double>{1}));
    EXPECT_EQ(range().startIndex, 75);  // faces 25 to 99
    EXPECT_EQ(range().endIndex, 300);
}

// Shares outside 0 to 1 are accepted and return 1. A share of 1000000000 would ask for 3 x 10^11
// indices, more than a 32-bit int holds, so the end must be held to the object's 300.
TEST_F(VertexBufferNatives, ANegativeOrHugeShareDrawsEveryFace)
{
    EXPECT_EQ(numbers("echoInt(limitFacesVertexBuffer(0,-0.5));"), (std::vector<double>{1}));
    EXPECT_EQ(range().endIndex, 300);
    EXPECT_EQ(numbers("echoInt(limitFacesVertexBuffer(0,1000000000.0));"), (std::vector<double>{1}));
    EXPECT_EQ(range().endIndex, 300);
}

// With one added object, number 1 is the first one past the end and -1 lies before the start; both
// return 0. The later steps spoil the saved range and then remove the buffer.
TEST_F(VertexBufferNatives, ObjectsThatDoNotQualifyAreLeftAlone)
{
    EXPECT_EQ(numbers("echoInt(limitFacesVertexBuffer(1,0.5));\n"
                      "echoInt(limitFacesVertexBuffer(-1,0.5));"),
              (std::vector<double>{0, 0}));
    // A saved range that is not the whole object (0, 3F).
    buffer->firstSubset->reserved[1] = 120;
    EXPECT_EQ(numbers("echoInt(limitFacesVertexBuffer(0,0.5));"), (std::vector<double>{0}));
    EXPECT_EQ(range().endIndex, 300);
    // A buffer without an index-range record.
    scene->addedVertexBuffers[0] = nullptr;
    EXPECT_EQ(numbers("echoInt(startFacesVertexBuffer(0,0.5));\n"
                      "echoInt(limitFacesVertexBufferResetAll());"),
              (std::vector<double>{0, 1}));
    // Put back so that TearDown finds the buffer in its slot and frees it.
    scene->addedVertexBuffers[0] = buffer;
}

TEST_F(VertexBufferNatives, SceneCloseLiftsEveryFaceLimit)
{
    EXPECT_EQ(numbers("limitFacesVertexBuffer(0,0.3);\n"
                      "echoInt(startFacesVertexBuffer(0,0.1));"),
              (std::vector<double>{1}));
    EXPECT_EQ(range().endIndex, 90);
    EXPECT_EQ(range().startIndex, 30);
    restoreAddedFaceLimits(scene.get());
    EXPECT_EQ(range().startIndex, 0);
    EXPECT_EQ(range().endIndex, 300);
}

// All five calls return 0, with or without a lock, so the return values cannot show whether a
// write took place. The test looks at the array instead: vertex 5 is written under the lock,
// vertex 6 after the unlock.
TEST_F(VertexBufferNatives, TheLockCarriesTheWritersIntoTheBuffer)
{
    EXPECT_EQ(numbers("vector v = {7, 8, 9};\n"
                      "echoInt(VBunlock());\n"
                      "echoInt(VBlock(0));\n"
                      "echoInt(setNormal(5,v));\n"
                      "echoInt(VBunlock());\n"
                      "echoInt(setNormal(6,v));"),
              (std::vector<double>{0, 0, 0, 0, 0}));
    // Normals are packed three floats to a vertex, so the y of vertex 5 is element 16.
    EXPECT_EQ(buffer->normals[5 * 3 + 1], 8.0f);
    EXPECT_NE(buffer->normals[6 * 3 + 1], 8.0f);
    // VBunlock uploaded it: the GL array buffer holds the new normal.
    ASSERT_TRUE(buffer->usesGLBuffers);
    float uploaded[3] = {};
    glBindBuffer(GL_ARRAY_BUFFER, buffer->arrayBufferName);
    // With GL buffers in use, normalSource is a byte offset into the array buffer and not an
    // address. The normal of vertex 5 starts 5 x 3 x 4 = 60 bytes further on.
    glGetBufferSubData(GL_ARRAY_BUFFER,
                       GLintptr(reinterpret_cast<uintptr_t>(buffer->normalSource)) + 5 * 3 * sizeof(float),
                       sizeof uploaded, uploaded);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(uploaded[0], 7.0f);
    EXPECT_EQ(uploaded[1], 8.0f);
    EXPECT_EQ(uploaded[2], 9.0f);
    EXPECT_FALSE(lockedVertexBuffer.locked);
    // A lock of a missing object locks nothing.
    EXPECT_EQ(numbers("echoInt(VBlock(3));\n"
                      "echoInt(VIlock(0));"),
              (std::vector<double>{0, 0}));
    // The flag comes from VIlock on object 0, and VIunlock then clears the same flag that the
    // vertex lock uses.
    EXPECT_TRUE(lockedVertexBuffer.locked);
    EXPECT_EQ(numbers("echoInt(VIunlock());"), (std::vector<double>{0}));
    EXPECT_FALSE(lockedVertexBuffer.locked);
}

// Face n and face n + 1 become the triangles (a, b, c) and (a, c, d): the call on face 10 gives
// (1, 2, 3) and (1, 3, 4). It returns -1 without a selection, for face 99 because there is no face
// 100, for face -1, and for vertex 500 of 102.
TEST_F(VertexBufferNatives, SetFaceQuadWritesTwoFacesOfTheSelection)
{
    EXPECT_EQ(numbers("echoInt(setFaceQuad(0,1,2,3,4));\n"
                      "selectObject(0);\n"
                      "echoInt(setFaceQuad(10,1,2,3,4));\n"
                      "echoInt(setFaceQuad(99,1,2,3,4));\n"
                      "echoInt(setFaceQuad(-1,1,2,3,4));\n"
                      "echoInt(setFaceQuad(20,1,2,3,500));"),
              (std::vector<double>{-1, 0, -1, -1, -1}));
    const MeshObject* o = scene->addedObjects[0];
    EXPECT_EQ(o->faces[10].v[2], 3);
    EXPECT_EQ(o->faces[11].v[1], 3);
    EXPECT_EQ(o->faces[11].v[2], 4);
    // The vertex pointer has to follow the new index, or index and pointer would name different
    // vertices.
    EXPECT_EQ(o->faces[11].vp[2], &o->vertices[4]);
    // The refused call with vertex 500 must not leave a half-written face: its first index is
    // still 20, not 1.
    EXPECT_EQ(o->faces[20].v[0], 20);
}

// Bad numbers give -1, except in the two calls that recreate buffers with face normals, which
// return 0. The expected list follows the order of the calls.
TEST_F(VertexBufferNatives, RebuildsCheckTheObjectNumber)
{
    EXPECT_EQ(numbers("echoInt(vertexBuffer(-1));\n"
                      "echoInt(vertexBuffer(1));\n"
                      "echoInt(vertexBufferNoShadow(1));\n"
                      "echoInt(vertexBufferBlend(-1));\n"
                      "echoInt(vertexBufferNoShadowBlend(5));\n"
                      "echoInt(updateVertexBuffer(1));\n"
                      "echoInt(updateVertexBufferBlend(-3));\n"
                      "echoInt(createVertexBufferAdded(1));\n"
                      "echoInt(recreateVertexBufferAddedFaceNormals(7));\n"
                      "echoInt(recreateVertexBufferFaceNormals(0));\n"
                      "echoInt(freeBump(448));\n"
                      "echoInt(freeBump(-1));\n"
                      "echoInt(deleteBumpMaps(8192));"),
              (std::vector<double>{-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, -1, -1, -1}));
    EXPECT_EQ(scene->addedVertexBuffers[0], buffer);
}

TEST_F(VertexBufferNatives, RebuildsSetOrClearTheNoShadowStatus)
{
    MeshObject* o = scene->addedObjects[0];
    // Bit 2 is set beforehand to show that the rebuilds touch bit 8 alone: 2 becomes 10 and then 2
    // again.
    o->drawFlags = 2;
    EXPECT_EQ(numbers("echoInt(vertexBufferNoShadow(0));"), (std::vector<double>{0}));
    EXPECT_EQ(o->drawFlags, 2 | 8);
    EXPECT_EQ(numbers("echoInt(vertexBufferBlend(0));"), (std::vector<double>{0}));
    EXPECT_EQ(o->drawFlags, 2);
    // The rebuild freed the test's buffer; the locked one is forgotten with it.
    buffer = nullptr;
    EXPECT_EQ(numbers("VBlock(0);\n"
                      "echoInt(vertexBuffer(0));"),
              (std::vector<double>{0}));
    // The script locked the buffer and then rebuilt it. If the lock kept its pointer, a later
    // write would go to freed memory.
    EXPECT_EQ(lockedVertexBuffer.buffer, nullptr);
    EXPECT_FALSE(lockedVertexBuffer.locked);
}

// Puts a second scene in the last secondary slot to show that the native reaches other scenes
// besides the current one. Bump slot 5 is in use in both, slot 6 in neither.
TEST_F(VertexBufferNatives, DeleteAllBumpMapsFlattensEverySlotInUse)
{
    SceneContextPtr second = makeSceneContext();
    ASSERT_TRUE(second);
    SecondaryScene entry{};
    entry.scene = second.get();
    const int slot = kSecondaryScenes - 1;
    SecondaryScene* savedEntry = secondaryScenes[slot];
    secondaryScenes[slot] = &entry;
    for (SceneContext* s : {scene.get(), second.get()}) {
        TextureSlot& b = s->textureTables.bumps[5];
        b.inUse = 1;
        // A 4 x 4 image at four bytes a pixel takes 64 bytes.
        b.pixels = static_cast<uint8_t*>(std::malloc(64));
        b.width = b.height = 4;
    }
    EXPECT_EQ(numbers("echoInt(deleteAllBumpMaps());"), (std::vector<double>{0}));
    // The entry is a local variable, so it leaves the global table before the fatal checks below,
    // which could end the test early.
    secondaryScenes[slot] = savedEntry;
    for (SceneContext* s : {scene.get(), second.get()}) {
        TextureSlot& b = s->textureTables.bumps[5];
        EXPECT_EQ(b.width, 16);
        EXPECT_EQ(b.height, 16);
        ASSERT_NE(b.pixels, nullptr);
        // The flat image is 16 x 16 at four bytes a pixel, which makes 1024 bytes, all 127.
        for (int i = 0; i < 1024; i++) ASSERT_EQ(b.pixels[i], 127) << i;
        EXPECT_EQ(s->textureTables.bumps[6].pixels, nullptr);
        std::free(b.pixels);
        // Clears the slot after the free, so the scene does not keep a pointer to freed pixels.
        b = TextureSlot{};
    }
}

}  // namespace
