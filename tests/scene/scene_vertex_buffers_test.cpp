// Vertex buffers of world and added objects on a real GL device: creation
// masks by kind and keys, the bone palette limit, sprite coordinates, white
// "TAG" and "NAV" objects, shadow entries by render mode, flags and
// duplicates, the scene-wide shadow creation and release, and the draw
// batches listed by material shader context.
#include "scene/scene_vertex_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "tests/render/device/gl_context.h"

namespace {

// The creation mask each buffer was made with, as the builders report it.
std::map<const VertexBuffer*, uint32_t> masks;
// Entries are keyed by address and are not removed when a buffer is deleted. A buffer later made
// at the same address overwrites the old entry, so a lookup gives the mask of the newest one
// there.
void recordMask(const VertexBuffer* b, uint32_t mask) { masks[b] = mask; }
// Gives 0 both for a null pointer and for a buffer the observer never reported, so an expected 0
// in the tests below stands for "no such buffer" without a separate null check.
uint32_t maskOf(const VertexBuffer* b)
{
    auto it = masks.find(b);
    return b && it != masks.end() ? it->second : 0;
}

// Faces 4 g to 4 g + 3 of a box take texture textures[g].
void setFaceTextures(MeshObject* o, std::initializer_list<int> textures)
{
    int g = 0;
    for (int t : textures) {
        // With {3, 6, 9}, faces 0 to 3 take 3, faces 4 to 7 take 6 and faces 8 to 11 take 9. The
        // faceCount bound drops groups past the last face, and faces past the last group keep
        // their texture.
        for (int f = 4 * g; f < 4 * g + 4 && f < o->faceCount; f++) o->faces[f].texture = int16_t(t);
        g++;
    }
}

// Gives each test its own device and scene. The scene holds only a raw pointer to the device, and
// it is declared after it so that it is destroyed first, while that pointer still names a live
// device. Objects go in through added() and world(), and the tests then address them by their
// index in the scene.
struct BufferTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        // The builders leave shadow entries alone without a stencil buffer, so the shadow
        // expectations below need this on. Tests of the other case switch it off themselves.
        device->stencilAvailable = true;
        // Addresses can be reused between tests, so a mask left from an earlier test could
        // otherwise be taken for that of a new buffer.
        masks.clear();
        setVertexBufferMaskObserver(recordMask);
    }
    void TearDown() override
    {
        releaseSceneObjects(scene.get());
        // The observer is set without naming a scene or device, so it would stay installed after
        // this fixture ends if it were not taken off here.
        setVertexBufferMaskObserver(nullptr);
    }
    // Appends a small box to the added objects. The index is the count before the call, so the
    // first object after a releaseSceneObjects is at 0, the next at 1. The scene holds the object
    // from then on, and tests do not delete it themselves.
    MeshObject* added(const char* name = "OBJ", int kind = 1)
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 2, 2, 2);
        std::strcpy(o->name, name);
        o->kind = kind;
        scene->addedObjects[scene->addedCount++] = o;
        return o;
    }
    // The buffer of an added box whose face groups take textures 3, 6 and
    // 9: three subsets, one batch each.
    VertexBuffer* threeTextureBuffer()
    {
        MeshObject* o = added();
        setFaceTextures(o, {3, 6, 9});
        buildAddedVertexBuffers(scene.get(), 0, 0);
        VertexBuffer* draw = scene->addedVertexBuffers[0];
        // A function that returns a value cannot use the ASSERT macros, so a failure here is only
        // recorded and null may be returned. Callers assert on the result before they use it.
        EXPECT_NE(draw, nullptr);
        EXPECT_EQ(draw ? draw->subsetCount : 0, 3);
        return draw;
    }
    // The same for world objects, with indices counted separately from the added ones.
    // worldBoneTrees, worldVertexBuffers and worldShadowBuffers are addressed by this index too.
    MeshObject* world(int kind = 1)
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 2, 2, 2);
        o->kind = kind;
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }
    // Gives the object n keys that all repeat its present positions: enough to make it count as
    // keyed without moving it. The mesh must be built first, since the copy runs over its
    // vertexCount.
    void keys(MeshObject* o, int n)
    {
        MeshObject_allocateKeys(o, n);
        o->keyCount = n;
        for (int k = 0; k < n; k++)
            for (int v = 0; v < o->vertexCount; v++) o->keys[k][v].pos = o->vertices[v].pos;
    }
};

TEST_F(BufferTest, AddedMasksByKindKeysAndMode)
{
    struct Case {
        const char* name;
        int kind, keyCount, mode;
        bool bump, withLod;
        uint32_t draw, shadow, lod;
        int drawMode;
    };
    // Read the rows against "plain". Mode 666 adds 0x8000 to the draw mask but not to the LOD
    // copy's, and changes nothing once there are keys. Kind 4 takes 0x10000 off the draw mask,
    // with or without keys, and leaves the shadow mask alone. A keyed object gets no LOD copy even
    // when it has a LOD mesh, hence the 0 in that row. Bump changes the draw mode, not the masks.
    const Case cases[] = {
        {"plain", 1, 0, 0, false, false, 0xA1008D, 0x20100D, 0, 0},
        {"blend", 1, 0, 666, false, true, 0xA1808D, 0x20100D, 0xA1008D, 0},
        {"keys", 1, 2, 0, false, true, 0x1A9008D, 0x128000D, 0, 0},
        {"keys, blend mode", 1, 2, 666, false, false, 0x1A9008D, 0x128000D, 0, 0},
        {"glass", 4, 0, 0, false, false, 0xA0008D, 0x20100D, 0, -1},
        {"glass with keys", 4, 2, 0, false, false, 0x1A8008D, 0x128000D, 0, -1},
        {"bump", 1, 0, 0, true, true, 0xA1008D, 0x20100D, 0xA1008D, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the scene so that each case's object lands at index 0 again and no buffer of the
        // case before is looked at.
        releaseSceneObjects(scene.get());
        MeshObject* o = added("OBJ", c.kind);
        if (c.keyCount) keys(o, c.keyCount);
        o->bump = c.bump ? 1 : 0;
        // The LOD mesh has to hang on the object before the build, because the builder makes the
        // LOD copy in the same call.
        if (c.withLod) {
            o->lod = newMeshObject();
            buildBoxMesh(o->lod, 2, 2, 2);
        }
        buildAddedVertexBuffers(scene.get(), 0, c.mode);
        VertexBuffer* draw = scene->addedVertexBuffers[0];
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(maskOf(draw), c.draw);
        EXPECT_EQ(maskOf(scene->addedMorphBuffers[0]), c.shadow);
        EXPECT_EQ(maskOf(draw->lodCopy), c.lod);
        EXPECT_EQ(scene->addedDrawModes[0], c.drawMode);
        EXPECT_EQ(o->shadowSource, o);
        // An ordinary object's second texture is its first plus 448. Kind 4 and bump objects do
        // not follow that rule, so they are left out here.
        if (c.kind != 4 && !c.bump) {
            EXPECT_EQ(o->faces[0].texture2, o->faces[0].texture + 448);
        }
        if (draw->lodCopy) {
            // The LOD mesh's faces get 1023 as second texture rather than the + 448 of the full
            // mesh, and 0 for a bump object.
            EXPECT_EQ(o->lod->faces[0].texture2, c.bump ? 0 : 1023);
        }
    }
}

TEST_F(BufferTest, SpriteCoordinates)
{
    MeshObject* o = added("OBJ", 88);
    // The box from added() is swapped for a bare mesh of 7 vertices and 2 faces. Faces 0 and 1 use
    // vertices 0 to 2 and 3 to 5, which leaves vertex 6 outside any whole group of three.
    MeshObject_release(o);
    MeshObject_allocate(o, 7, 2);
    o->kind = 88;
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 3; k++) o->faces[f].v[k] = f * 3 + k;
    // The vertex indices were written by hand, so the faces' vertex pointers must be brought into
    // line with them before the builder runs.
    refreshFaceVertexPointers(o);
    // A value the builder would not produce, so that any write to the spare vertex shows. The 40
    // on the next line likewise makes the reset of texture2 to 0 visible.
    o->vertices[6].uv2 = {5, 5};
    o->faces[1].texture2 = 40;
    buildAddedVertexBuffers(scene.get(), 0, 0);
    EXPECT_EQ(maskOf(scene->addedVertexBuffers[0]), 0x10A000CFu);
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);  // sprites keep their shadow entry untouched
    // The corners of an equilateral triangle around the origin, each at distance 2, since the
    // square root of 3 squared plus 1 is 4. They repeat every three vertices: vertex 4 is 4 % 3 =
    // 1 and takes {1.7320508, 1}.
    const float expected[3][2] = {{0, -2}, {1.7320508f, 1}, {-1.7320508f, 1}};
    for (int v = 0; v < 6; v++) {
        EXPECT_FLOAT_EQ(o->vertices[v].uv2.x, expected[v % 3][0]) << v;
        EXPECT_FLOAT_EQ(o->vertices[v].uv2.y, expected[v % 3][1]) << v;
    }
    EXPECT_FLOAT_EQ(o->vertices[6].uv2.x, 5);  // the seventh vertex keeps its own
    EXPECT_EQ(o->faces[1].texture2, 0);
}

TEST_F(BufferTest, QuadSpriteCoordinates)
{
    MeshObject* o = added("OBJ", 99);
    MeshObject_release(o);
    MeshObject_allocate(o, 10, 2);
    o->kind = 99;  // the release reset it
    // Kind 99 works in groups of five vertices. Face 0 takes vertices 0 to 2 and face 1 takes 5 to
    // 7, so 3, 4, 8 and 9 belong to no face. They must get coordinates all the same, as the fill
    // goes by vertex and not by face.
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 3; k++) o->faces[f].v[k] = f * 5 + k;
    refreshFaceVertexPointers(o);
    buildAddedVertexBuffers(scene.get(), 0, 0);
    // A centre followed by the four corners of a square. Vertex 7 is 7 % 5 = 2 and takes {1, -1}.
    const float expected[5][2] = {{0, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int v = 0; v < 10; v++) {
        EXPECT_FLOAT_EQ(o->vertices[v].uv2.x, expected[v % 5][0]) << v;
        EXPECT_FLOAT_EQ(o->vertices[v].uv2.y, expected[v % 5][1]) << v;
    }
}

TEST_F(BufferTest, TagAndNavObjectsAreDrawnWhite)
{
    // "TAG" has to be the whole name, as "TAGS" stays ordinary, while "NAV" counts anywhere in the
    // name. Case matters, so "nav" does not match.
    const struct {
        const char* name;
        bool white;
    } cases[] = {{"TAG", true}, {"NAVMESH", true}, {"the NAV grid", true}, {"TAGS", false}, {"nav", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        releaseSceneObjects(scene.get());
        MeshObject* o = added(c.name);
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = 7;
        buildAddedVertexBuffers(scene.get(), 0, 0);
        for (int f = 0; f < o->faceCount; f++) {
            EXPECT_EQ(o->faces[f].texture, c.white ? 1023 : 7);
            // White objects have 1023 in both textures. The others keep 7 and get the usual second
            // texture, 7 + 448 = 455.
            EXPECT_EQ(o->faces[f].texture2, c.white ? 1023 : 7 + 448);
        }
    }
}

// One scene is carried through all the steps, so their order matters: object 0 is rebuilt under
// changing settings until it has a shadow entry, and the duplicate at index 1 then needs that
// entry to share.
TEST_F(BufferTest, ShadowEntryByModeFlagsAndDuplicates)
{
    MeshObject* a = added();
    scene->renderMode = 2;
    buildAddedVertexBuffers(scene.get(), 0, 0);
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);  // render mode 2: no shadow entry
    // Entry 0 is built again below, so its present draw buffer is freed by hand first. The later
    // deletions before a rebuild do the same.
    deleteVertexBuffer(scene->addedVertexBuffers[0]);
    scene->renderMode = 0;
    // Bit 8 of drawFlags turns the shadow off for this object alone: the entry stays null and
    // shadowSource is null too, though the draw buffer is still built.
    a->drawFlags |= 8;
    buildAddedVertexBuffers(scene.get(), 0, 0);
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(a->shadowSource, nullptr);
    deleteVertexBuffer(scene->addedVertexBuffers[0]);
    a->drawFlags &= ~8;
    buildAddedVertexBuffers(scene.get(), 0, 0);
    ASSERT_NE(scene->addedMorphBuffers[0], nullptr);
    MeshObject* copy = added();
    // Marks the object as a duplicate of added object 0. It gets a draw buffer of its own but
    // shares the shadow buffer's pointer, so two entries name one buffer, and shadowSource stays
    // with the original.
    copy->sourceIndex = 0;
    buildAddedVertexBuffers(scene.get(), 1, 0);
    EXPECT_EQ(scene->addedMorphBuffers[1], scene->addedMorphBuffers[0]);
    EXPECT_EQ(copy->shadowSource, nullptr);
    deleteVertexBuffer(scene->addedVertexBuffers[1]);  // built for the copy as well
    // Entry 1 is not rebuilt, so it is cleared here to leave no freed pointer in the scene for
    // TearDown.
    scene->addedVertexBuffers[1] = nullptr;
    // Without a stencil buffer the entry is left as it is.
    device->stencilAvailable = false;
    MeshObject* b = added();
    buildAddedVertexBuffers(scene.get(), 2, 0);
    EXPECT_EQ(scene->addedMorphBuffers[2], nullptr);
    EXPECT_EQ(b->shadowSource, nullptr);
    // The daylight factor: a kind-2 object inside a kind-0 world object.
    device->stencilAvailable = true;
    MeshObject* room = world(0);
    MeshObject_release(room);
    buildBoxMesh(room, 100, 100, 100);
    // The box is set by hand as low and high bounds in turn for each axis: even entries -50, odd
    // entries 50. That encloses the small box of b, so the build finds world object 0 as its
    // container.
    room->worldBox[0] = room->worldBox[2] = room->worldBox[4] = -50;
    room->worldBox[1] = room->worldBox[3] = room->worldBox[5] = 50;
    b->kind = 2;
    deleteVertexBuffer(scene->addedVertexBuffers[2]);
    buildAddedVertexBuffers(scene.get(), 2, 0);
    EXPECT_EQ(b->containerIndex, 0);
    EXPECT_FLOAT_EQ(b->daylightFactor, -1.0f);
}

// The tree has just two nodes, with ids 0 and id. A high id therefore tests a limit on the highest
// id, not on the number of nodes.
BoneTree* treeWithHighestId(int id)
{
    BoneTree* tree = newBoneTree();
    tree->root = newBoneNode(nullptr, 0);
    addBoneChild(tree->root, newBoneNode(tree->root, id));
    return tree;
}

// The palette holds 192 bones. A highest id of 191 needs 192 entries and fits, while 192 needs 193
// and does not. Past the limit the buffer is still made with the same masks, but every vertex is
// bound to bone 0 with full weight.
TEST_F(BufferTest, BonePaletteLimit)
{
    for (int highest : {191, 192}) {
        SCOPED_TRACE(highest);
        releaseSceneObjects(scene.get());
        MeshObject* o = world();
        for (int v = 0; v < o->vertexCount; v++) {
            // The skin weights are read from the first two colour channels, so 0.25 and 0.75
            // should come out as the weights of bones 3 and 4 when the palette fits.
            o->vertices[v].colour[0] = 0.25f;
            o->vertices[v].colour[1] = 0.75f;
            o->vertices[v].boneIndices[0] = 3;
            o->vertices[v].boneIndices[1] = 4;
        }
        scene->worldBoneTrees[0] = treeWithHighestId(highest);
        createWorldSkinnedVertexBuffers(scene.get(), 0);
        VertexBuffer* draw = scene->worldVertexBuffers[0];
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(maskOf(draw), 0x21808Du);
        EXPECT_EQ(maskOf(scene->worldShadowBuffers[0]), 0x900Du);
        ASSERT_NE(draw->boneWeights, nullptr);
        ASSERT_NE(draw->boneIndices, nullptr);
        const bool rigid = highest + 1 > 192;
        for (int v = 0; v < draw->vertexCount; v++) {
            // The arrays hold four entries per vertex, so vertex v starts at v * 4. Vertex 2, for
            // example, has its weights at 8 to 11.
            EXPECT_FLOAT_EQ(draw->boneWeights[v * 4], rigid ? 1.0f : 0.25f) << v;
            EXPECT_FLOAT_EQ(draw->boneWeights[v * 4 + 1], rigid ? 0.0f : 0.75f) << v;
            EXPECT_EQ(draw->boneIndices[v * 4], rigid ? 0 : 3) << v;
        }
    }
}

// An object without faces gets no buffers even with a bone tree. Render mode 1 still gives a draw
// buffer but no shadow buffer.
TEST_F(BufferTest, SkinnedBuffersWithoutFacesOrOutsideModeZero)
{
    MeshObject* empty = newMeshObject();
    scene->worldObjects[scene->worldCount++] = empty;
    scene->worldBoneTrees[0] = treeWithHighestId(3);
    createWorldSkinnedVertexBuffers(scene.get(), 0);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    MeshObject* o = world();
    scene->worldBoneTrees[1] = treeWithHighestId(3);
    // The override takes the place of the computed second texture: the faces end up with 17.
    o->texture2Override = 17;
    scene->renderMode = 1;
    createWorldSkinnedVertexBuffers(scene.get(), 1);
    EXPECT_NE(scene->worldVertexBuffers[1], nullptr);
    EXPECT_EQ(scene->worldShadowBuffers[1], nullptr);
    EXPECT_EQ(o->faces[0].texture2, 17);
}

TEST_F(BufferTest, KeyedWorldBuffers)
{
    MeshObject* o = world();
    keys(o, 3);
    for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = 5;
    createWorldBumpVertexBuffers(scene.get(), 0);
    // The same masks as a keyed added object gets in AddedMasksByKindKeysAndMode.
    EXPECT_EQ(maskOf(scene->worldVertexBuffers[0]), 0x1A9008Du);
    EXPECT_EQ(maskOf(scene->worldShadowBuffers[0]), 0x128000Du);
    EXPECT_EQ(o->faces[2].texture2, 5 + 448);
    // The object is turned back after the inside-out shadow fill.
    MeshObject reference;
    // An object on the stack is not made by newMeshObject, so it is constructed by hand, then
    // released and destructed at the end.
    MeshObject_construct(&reference);
    buildBoxMesh(&reference, 2, 2, 2);
    // Turning a face inside out changes only the order of its three indices, so they are compared
    // one by one with those of an untouched box.
    for (int f = 0; f < o->faceCount; f++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(o->faces[f].v[k], reference.faces[f].v[k]);
    MeshObject_release(&reference);
    MeshObject_destruct(&reference);
}

// World objects are 0 keyed, 1 static and 2 boned, the last added late. Added objects are 0 plain,
// 1 flagged and 2 a duplicate of 0. Each shows one rule of the pass that makes or releases the
// shadow buffers of the whole scene.
TEST_F(BufferTest, SceneWideShadowCreationAndRelease)
{
    scene->superRendu = 1;
    MeshObject* keyed = world();
    keys(keyed, 2);
    // Kept in a local because the scene's pointer to this tree is cleared further down, after
    // which the test has to delete it.
    BoneTree* first = treeWithHighestId(2);
    scene->worldBoneTrees[0] = first;  // keys and a tree: one shadow buffer, the keyed one
    world();                           // static: never touched
    MeshObject* plain = added();
    MeshObject* silent = added();
    silent->drawFlags |= 8;
    MeshObject* copy = added();
    copy->sourceIndex = 0;
    createShadowVertexBuffers(scene.get(), scene.get());
    EXPECT_EQ(maskOf(scene->worldShadowBuffers[0]), 0x128000Du);
    EXPECT_EQ(scene->worldShadowBuffers[1], nullptr);
    // This pass gives an added object 0x300D, not the 0x20100D it gets from
    // buildAddedVertexBuffers.
    EXPECT_EQ(maskOf(scene->addedMorphBuffers[0]), 0x300Du);
    EXPECT_EQ(plain->shadowSource, plain);
    EXPECT_EQ(scene->addedMorphBuffers[1], nullptr);
    EXPECT_EQ(silent->shadowSource, nullptr);
    EXPECT_EQ(scene->addedMorphBuffers[2], scene->addedMorphBuffers[0]);
    VertexBuffer* kept = scene->addedMorphBuffers[0];
    createShadowVertexBuffers(scene.get(), scene.get());  // an existing buffer is kept
    EXPECT_EQ(scene->addedMorphBuffers[0], kept);

    releaseShadowVertexBuffers(scene.get(), scene.get());
    EXPECT_EQ(scene->worldShadowBuffers[0], nullptr);
    // Entries 0 and 2 name the same buffer, so the release has to clear the duplicate's entry as
    // well as the original's.
    for (int n = 0; n < 3; n++) EXPECT_EQ(scene->addedMorphBuffers[n], nullptr) << n;
    EXPECT_EQ(plain->shadowSource, nullptr);

    scene->superRendu = 0;  // both act only with the switch at 1
    createShadowVertexBuffers(scene.get(), scene.get());
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);
    // Takes the tree off the keyed object. The scene no longer refers to it, hence the deletion at
    // the end of the test.
    scene->worldBoneTrees[0] = nullptr;
    MeshObject* boned = world();
    scene->worldBoneTrees[2] = treeWithHighestId(2);
    scene->superRendu = 1;
    createShadowVertexBuffers(scene.get(), scene.get());
    // A tree without keys gives the skinned shadow mask, the one createWorldSkinnedVertexBuffers
    // also uses.
    EXPECT_EQ(maskOf(scene->worldShadowBuffers[2]), 0x900Du);
    (void)boned;
    deleteBoneTree(first);
}

// Lists the numbers in the order of the batch chain. A null buffer gives an empty vector, so a
// comparison fails cleanly instead of following a null pointer.
std::vector<int> batchNumbers(const VertexBuffer* b)
{
    std::vector<int> ids;
    for (const DrawBatch* batch = b ? b->firstBatch : nullptr; batch; batch = batch->next)
        ids.push_back(batch->preparedIndex);
    return ids;
}

std::vector<int> batchTextures(const VertexBuffer* b)
{
    std::vector<int> textures;
    for (const DrawBatch* batch = b ? b->firstBatch : nullptr; batch; batch = batch->next)
        textures.push_back(batch->texture);
    return textures;
}

TEST_F(BufferTest, MaterialContextBatchesOfABuiltBuffer)
{
    VertexBuffer* draw = threeTextureBuffer();
    ASSERT_NE(draw, nullptr);
    ASSERT_EQ(draw->subsetCount, 3);
    EXPECT_EQ(draw->batchesPrepared, 1);
    EXPECT_EQ(batchTextures(draw), (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(maskOf(scene->addedMorphBuffers[0]), 0x20100Du);
    EXPECT_EQ(scene->addedMorphBuffers[0]->firstBatch, nullptr);  // adjacency fills draw no batches

    // An empty mesh object serves as the context: the listing goes by whether the texture's entry
    // in materials is set.
    MeshObject* context = newMeshObject();
    scene->materials[6] = context;
    // Filled with 99 so that entries the listing does not write can be told from those it does.
    int items[8] = {99, 99, 99, 99, 99, 99, 99, 99};
    // Entry 0 is -1, for batches without a context, and is part of the count. Batches whose
    // texture has a context are numbered from 1, with the texture stored at that number. Here only
    // texture 6 has one, so the result is 2, the list {-1, 6} and the batch numbers -1, 1, -1.
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), 2);
    EXPECT_EQ(items[0], -1);
    EXPECT_EQ(items[1], 6);
    EXPECT_EQ(items[2], 99);
    EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, 1, -1}));
    std::vector<int> tags;
    for (const VertexBufferSubset* s = draw->firstSubset; s; s = s->next) tags.push_back(s->tag);
    EXPECT_EQ(tags, (std::vector<int>{-1, 1, -1}));  // what the subset filter compares

    scene->materials[9] = context;  // two contexts, numbered in list order
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), 3);
    EXPECT_EQ(items[1], 6);
    EXPECT_EQ(items[2], 9);
    EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, 1, 2}));
    // A list with room for one number leaves the second batch unlisted.
    int small[2] = {99, 99};
    // The last argument is the list's room, with entry 0 included. At 2 only texture 6 fits, and
    // the batch of texture 9, numbered 2 a moment ago, must go back to -1 so that it does not
    // point past the list.
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, small, 2), 2);
    EXPECT_EQ(small[1], 6);
    EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, 1, -1}));
    // No room, or no list at all, gives a count of 0, without even the -1 entry.
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, small, 0), 0);
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, nullptr, 4), 0);

    invalidateVertexBufferBatches(scene.get(), draw);
    EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, -1, -1}));

    items[0] = 99;
    // A null buffer still yields the -1 entry and a count of 1.
    EXPECT_EQ(listMaterialContextBatches(scene.get(), nullptr, items), 1);
    EXPECT_EQ(items[0], -1);
    // One context stands in both entries, so both are cleared before it is deleted, and it is
    // deleted once.
    scene->materials[6] = scene->materials[9] = nullptr;
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), 1);
    EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, -1, -1}));
    deleteMeshObject(context);
}

std::vector<int> subsetTags(const VertexBuffer* b)
{
    std::vector<int> tags;
    for (const VertexBufferSubset* s = b ? b->firstSubset : nullptr; s; s = s->next) tags.push_back(s->tag);
    return tags;
}

// A listing leaves every batch's number and its subset's tag at what it
// lists, whether either held that value before or not: the batch's number
// is stored only where it differs, and the subset's tag follows even where
// the batch's number already held.
TEST_F(BufferTest, MaterialContextBatchesStoreEachNumberThatDiffers)
{
    VertexBuffer* draw = threeTextureBuffer();
    ASSERT_NE(draw, nullptr);
    ASSERT_EQ(draw->subsetCount, 3);
    MeshObject* context = newMeshObject();
    scene->materials[6] = context;

    struct Case {
        const char* name;
        int batchBefore;   // the middle batch's number before the listing
        int subsetBefore;  // its subset's tag before the listing
    };
    // Every listing here numbers a batch, so the buffer never gets the mark of unnumbered batches,
    // under which the stale values set below would be left alone.
    const Case cases[] = {
        {"both already listed", 1, 1},
        {"both invalidated", -1, -1},
        {"the batch listed, the subset stale", 1, 7},
        {"the subset listed, the batch stale", 4, 1},
        {"both stale", 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chain follows the textures 3, 6, 9, so the second batch is the one with texture 6,
        // which the listing numbers 1.
        DrawBatch* middle = draw->firstBatch->next;
        ASSERT_NE(middle, nullptr);
        ASSERT_NE(middle->subset, nullptr);
        middle->preparedIndex = c.batchBefore;
        middle->subset->tag = c.subsetBefore;
        // The unlisted batches start off stale too: the listing gives them -1.
        draw->firstBatch->preparedIndex = 2;
        draw->firstBatch->subset->tag = 3;
        int items[4] = {99, 99, 99, 99};
        EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), 2);
        EXPECT_EQ(items[1], 6);
        EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1, 1, -1}));
        EXPECT_EQ(subsetTags(draw), (std::vector<int>{-1, 1, -1}));
    }
    scene->materials[6] = nullptr;
    deleteMeshObject(context);
}

// Every draw lists its buffer's material batches and invalidates them after.
// A buffer whose batches are known all unnumbered (a listing that numbered
// none, or an invalidation since) keeps that mark and is not walked for
// stores: the mark is taken off as soon as a listing numbers a batch, and
// the invalidation after puts the numbers back and sets the mark again.
TEST_F(BufferTest, BatchesKnownUnnumberedAreStoredOnlyWhenAListingNumbersOne)
{
    VertexBuffer* draw = threeTextureBuffer();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->batchesPrepared, kBatchesPrepared);
    MeshObject* context = newMeshObject();
    const std::vector<int> none = {-1, -1, -1}, middle = {-1, 1, -1};
    struct Step {
        const char* name;
        bool material;             // texture 6 has a material context
        bool invalidate;           // the step invalidates instead of listing
        int listed;                // the listing's count
        uint8_t state;             // batchesPrepared after the step
        std::vector<int> numbers;  // the batches' numbers and the subsets' tags after it
    };
    // The steps run on one buffer, each starting from the state the one before left, so they
    // cannot be reordered. The last must leave the batches unnumbered and materials[6] null, as
    // the checks after the loop rely on both.
    const Step steps[] = {
        {"a listing that numbers none", false, false, 1, kBatchesUnnumbered, none},
        {"an invalidation of unnumbered batches", false, true, 0, kBatchesUnnumbered, none},
        {"a listing that numbers one", true, false, 2, kBatchesPrepared, middle},
        {"the same listing again", true, false, 2, kBatchesPrepared, middle},
        {"the invalidation after it", true, true, 0, kBatchesUnnumbered, none},
        {"a listing numbering one from unnumbered batches", true, false, 2, kBatchesPrepared, middle},
        {"a listing that numbers none after it", false, false, 1, kBatchesUnnumbered, none},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        scene->materials[6] = step.material ? context : nullptr;
        int items[4] = {99, 99, 99, 99};
        if (step.invalidate) invalidateVertexBufferBatches(scene.get(), draw);
        else EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), step.listed);
        EXPECT_EQ(draw->batchesPrepared, step.state);
        EXPECT_EQ(batchNumbers(draw), step.numbers);
        EXPECT_EQ(subsetTags(draw), step.numbers);
    }
    // Only the listing and the invalidation write the numbers: under the
    // mark neither stores, so a tag written past them stays.
    draw->firstBatch->subset->tag = 7;
    draw->firstBatch->preparedIndex = 7;
    int items[4];
    EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), 1);
    invalidateVertexBufferBatches(scene.get(), draw);
    EXPECT_EQ(draw->firstBatch->subset->tag, 7);
    EXPECT_EQ(draw->firstBatch->preparedIndex, 7);
    // The last step has already cleared materials[6], so the scene no longer refers to the
    // context.
    deleteMeshObject(context);
}

TEST_F(BufferTest, MaterialContextBatchesOfTheLodCopy)
{
    MeshObject* o = added();
    // All groups share one texture, so the buffer has a single batch with texture 3 and its LOD
    // copy a single one with 6. Only texture 6 gets a context, so the count tells which was
    // listed: 2 for the copy, 1 for the buffer itself.
    setFaceTextures(o, {3, 3, 3});
    o->lod = newMeshObject();
    buildBoxMesh(o->lod, 2, 2, 2);
    setFaceTextures(o->lod, {6, 6, 6});
    buildAddedVertexBuffers(scene.get(), 0, 0);
    VertexBuffer* draw = scene->addedVertexBuffers[0];
    ASSERT_NE(draw, nullptr);
    ASSERT_NE(draw->lodCopy, nullptr);
    EXPECT_EQ(batchTextures(draw), (std::vector<int>{3}));
    EXPECT_EQ(batchTextures(draw->lodCopy), (std::vector<int>{6}));
    MeshObject* context = newMeshObject();
    scene->materials[6] = context;

    struct Case {
        const char* name;
        uint8_t sameShader;
        bool lodOn;
        int result;
    };
    // The copy's batches are used only when both switches are on, and either one off falls back to
    // the buffer's own.
    const Case cases[] = {
        {"shared shaders, LOD on: the copy's batches", 1, true, 2},
        {"shared shaders, LOD off: the buffer's own", 1, false, 1},
        {"own shaders, LOD on: the buffer's own", 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene->sameShaderForLOD = c.sameShader;
        device->lodOn = c.lodOn;
        int items[4] = {99, 99, 99, 99};
        EXPECT_EQ(listMaterialContextBatches(scene.get(), draw, items), c.result);
        EXPECT_EQ(items[0], -1);
        EXPECT_EQ(items[1], c.result == 2 ? 6 : 99);
        EXPECT_EQ(batchNumbers(draw->lodCopy), (std::vector<int>{c.result == 2 ? 1 : -1}));
        EXPECT_EQ(batchNumbers(draw), (std::vector<int>{-1}));
        // The invalidation under the same switches undoes the numbers it gave.
        invalidateVertexBufferBatches(scene.get(), draw);
        EXPECT_EQ(batchNumbers(draw->lodCopy), (std::vector<int>{-1}));
    }
    device->lodOn = false;
    scene->materials[6] = nullptr;
    deleteMeshObject(context);
}

// Works on a bare buffer with hand-made subsets, so it needs no GL context and does not use the
// fixture.
TEST(DrawBatches, ReleaseFreesTheBatchesOfTheSubsets)
{
    VertexBuffer buffer;
    VertexBuffer_construct(&buffer);
    buildVertexBufferBatches(&buffer);  // no subsets: no batches
    EXPECT_EQ(buffer.firstBatch, nullptr);
    // A build that finds no subsets does not mark the buffer as prepared. Otherwise the build
    // after the subsets are appended would be skipped.
    EXPECT_EQ(buffer.batchesPrepared, 0);
    for (int t : {12, 5}) {
        VertexBufferSubset s = makeVertexBufferSubset();
        s.texture = int16_t(t);
        appendVertexBufferSubset(&buffer, s);
    }
    buildVertexBufferBatches(&buffer);
    DrawBatch* first = buffer.firstBatch;
    buildVertexBufferBatches(&buffer);  // built once
    EXPECT_EQ(buffer.firstBatch, first);
    EXPECT_EQ(batchTextures(&buffer), (std::vector<int>{12, 5}));
    ASSERT_NE(first, nullptr);
    // A batch points at the buffer's own subset and not at a copy, which is how a listing can set
    // the subset's tag.
    EXPECT_EQ(first->subset, buffer.firstSubset);
    int items[3];
    EXPECT_EQ(listMaterialContextBatches(nullptr, &buffer, items), 1);  // no scene: no contexts
    releaseVertexBuffer(&buffer);
    EXPECT_EQ(buffer.firstBatch, nullptr);
    // The release also resets the state to 0, so it no longer claims batches that have been freed.
    EXPECT_EQ(buffer.batchesPrepared, 0);
    EXPECT_EQ(listMaterialContextBatches(nullptr, &buffer, items), 1);
}

}  // namespace
