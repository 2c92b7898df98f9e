// The changed-object refresh: name repair, focus marks, buffers rebuilt only
// for changed objects, the light bake's rows, kind-88 cards un-welded (with
// their keys), five-vertex quads, and nothing while the super-render state
// is set. Also the fog slice's heading rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "scene/quad_draw_state.h"
#include "tests/renderers/simple_path_fixture.h"

namespace {

using simplepathtest::SimplePathTest;

struct Refresh : SimplePathTest {
    void SetUp() override
    {
        SimplePathTest::SetUp();
        resetChangedObjectRefresh();
        mainScene.dayLightVector = {0.0f, 1.0f, 0.0f};
    }
    // n world cubes, every one changed.
    void worldCubes(int n)
    {
        for (int i = 0; i < n; ++i) {
            MeshObject* o = cube();
            std::strcpy(o->name, "cube");
            addWorld(o);
        }
    }
};

TEST(ObjectNames, OnlyLettersDigitsSpaceHyphenUnderscoreWithinFortyEightBytes)
{
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"Floor 1-a_b", true}, {"", true}, {"floor.obj", false}, {"a/b", false}, {"tab\there", false}};
    for (const Case& c : cases) EXPECT_EQ(isValidObjectName(c.name), c.valid) << c.name;
    char name[kMeshNameSize] = {};
    std::memset(name, 'A', 47);
    EXPECT_TRUE(isValidObjectName(name));
    std::memset(name, 'A', 48);  // no terminator within the window
    EXPECT_FALSE(isValidObjectName(name));
}

TEST_F(Refresh, BadNamesBecomeWorldOrAdded)
{
    MeshObject* w = cube();
    std::strcpy(w->name, "wall.3ds");
    addWorld(w);
    MeshObject* a = cube();
    std::memset(a->name, 'x', 60);
    addAdded(a);
    MeshObject* good = cube();
    std::strcpy(good->name, "Good_name 2");
    addWorld(good);
    refreshChangedObjects();
    EXPECT_STREQ(w->name, "WORLD");
    EXPECT_STREQ(a->name, "ADDED");
    EXPECT_STREQ(good->name, "Good_name 2");
}

TEST_F(Refresh, ChangedObjectsGetBuffersOthersKeepTheirs)
{
    worldCubes(3);
    mainScene.worldObjects[1]->modified = 1;
    refreshChangedObjects();
    EXPECT_EQ(mainScene.worldVertexBuffers[0], nullptr);
    ASSERT_NE(mainScene.worldVertexBuffers[1], nullptr);
    EXPECT_EQ(mainScene.worldObjects[1]->modified, 0);
    EXPECT_NEAR(mainScene.worldObjects[1]->radius, std::sqrt(0.75f), 1e-4f);
    VertexBuffer* built = mainScene.worldVertexBuffers[1];
    refreshChangedObjects();  // nothing changed: the same buffer stays
    EXPECT_EQ(mainScene.worldVertexBuffers[1], built);
}

TEST_F(Refresh, FocusFromThreeToFiveRebuildsExactlyThoseTwo)
{
    worldCubes(7);
    mainScene.editing.focusIndex = 3;
    refreshChangedObjects();  // focus 3 seen: object 3 built
    for (int i = 0; i < 7; ++i) {
        deleteVertexBuffer(mainScene.worldVertexBuffers[i]);
        mainScene.worldVertexBuffers[i] = nullptr;
    }
    mainScene.editing.focusIndex = 5;
    refreshChangedObjects();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(mainScene.worldVertexBuffers[i] != nullptr, i == 3 || i == 5) << i;
}

TEST_F(Refresh, ObjectWithoutFacesGetsNoBufferAndItsMarkCleared)
{
    MeshObject* o = object();
    MeshObject_allocate(o, 4, 0);
    o->modified = 1;
    const int n = addWorld(o);
    refreshChangedObjects();
    EXPECT_EQ(mainScene.worldVertexBuffers[n], nullptr);
    EXPECT_EQ(o->modified, 0);
}

TEST_F(Refresh, NothingRunsWhileTheSuperRenderStateIsSet)
{
    MeshObject* o = cube();
    std::strcpy(o->name, "bad.name");
    o->modified = 1;
    const int n = addWorld(o);
    mainScene.superRendu = 1;
    refreshChangedObjects();
    EXPECT_STREQ(o->name, "bad.name");
    EXPECT_EQ(o->modified, 1);
    EXPECT_EQ(mainScene.worldVertexBuffers[n], nullptr);
}

TEST_F(Refresh, KindEightyEightCardsAreUnweldedWithTheirKeys)
{
    MeshObject* o = object();
    // Ten faces over six shared vertices.
    MeshObject_allocate(o, 6, 10);
    for (int i = 0; i < 6; ++i) o->vertices[i].pos = {float(i), 0.0f, 0.0f};
    for (int f = 0; f < 10; ++f) {
        o->faces[f].v[0] = f % 6;
        o->faces[f].v[1] = (f + 1) % 6;
        o->faces[f].v[2] = (f + 2) % 6;
    }
    o->kind = kMeshKindPoints;
    o->keys = new KeyVertex*[1];
    o->keyCapacity = o->keyCount = 1;
    o->keys[0] = new KeyVertex[6]();
    for (int i = 0; i < 6; ++i) o->keys[0][i].pos = {0.0f, float(i), 0.0f};
    o->modified = 1;
    const int n = addAdded(o);
    refreshChangedObjects();
    ASSERT_EQ(o->vertexCount, 30);
    for (int f = 0; f < 10; ++f)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(o->faces[f].v[k], 3 * f + k);
            EXPECT_EQ(o->faces[f].vp[k], &o->vertices[3 * f + k]);
            // The corner keeps its vertex's position and its key's.
            EXPECT_EQ(o->vertices[3 * f + k].pos.x, float((f + k) % 6));
            EXPECT_EQ(o->keys[0][3 * f + k].pos.y, float((f + k) % 6));
        }
    // Each card's second coordinates: an equilateral triangle of circumradius 2.
    for (int k = 0; k < 3; ++k) {
        const Vector2 uv = o->vertices[k].uv2;
        EXPECT_NEAR(std::sqrt(uv.x * uv.x + uv.y * uv.y), 2.0f, 1e-5f);
        const Vector2 next = o->vertices[(k + 1) % 3].uv2;
        EXPECT_NEAR(std::hypot(uv.x - next.x, uv.y - next.y), 2.0f * std::sqrt(3.0f), 1e-5f);
    }
    EXPECT_NE(mainScene.addedVertexBuffers[n], nullptr);
}

TEST_F(Refresh, KindsAboveEightyEightTakeWholeGroupsOfFive)
{
    MeshObject* o = object();
    MeshObject_allocate(o, 12, 0);  // two groups and two loose vertices
    o->kind = kMeshKindFlatBatch;
    for (int i = 0; i < 12; ++i) o->vertices[i].uv2 = {7.0f, 7.0f};
    o->modified = 1;
    addAdded(o);
    refreshChangedObjects();
    const Vector2 want[5] = {{0, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(o->vertices[i].uv2.x, want[i % 5].x) << i;
        EXPECT_EQ(o->vertices[i].uv2.y, want[i % 5].y) << i;
    }
    EXPECT_EQ(o->vertices[10].uv2.x, 7.0f);
    EXPECT_EQ(o->vertices[11].uv2.x, 7.0f);
}

TEST_F(Refresh, AlternateColoursArePutBackAfterTheBake)
{
    worldCubes(1);
    MeshObject* o = mainScene.worldObjects[0];
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].pos2 = {0.25f, 0.5f, 0.75f};
    o->modified = 1;
    refreshChangedObjects();
    for (int i = 0; i < o->vertexCount; ++i) {
        EXPECT_EQ(o->vertices[i].pos2.y, 0.5f);
        // The world positions are the placed ones again.
        EXPECT_NEAR(o->vertices[i].world.z, o->vertices[i].pos.z + simplepathtest::kDepth, 1e-5f);
    }
}

TEST(LightBake, RowsInTheirOrder)
{
    MeshObject nav{}, plain{}, room{};
    std::strcpy(nav.name, "NAVMESH");
    std::strcpy(plain.name, "box");
    plain.kind = 1;
    std::strcpy(room.name, "room");
    room.kind = 0;
    EXPECT_EQ(bakeRowOf(&nav, true, true, 3), BakeRow::Navigation);
    EXPECT_EQ(bakeRowOf(&nav, false, false, 0), BakeRow::Navigation);
    EXPECT_EQ(bakeRowOf(&room, true, true, 3), BakeRow::WorldTree);
    EXPECT_EQ(bakeRowOf(&room, true, false, 3), BakeRow::WorldPrecalc);
    EXPECT_EQ(bakeRowOf(&room, true, false, 0), BakeRow::WorldKind0);
    EXPECT_EQ(bakeRowOf(&plain, true, false, 0), BakeRow::WorldOther);
    EXPECT_EQ(bakeRowOf(&plain, false, false, 0), BakeRow::Added);
    struct Case {
        BakeRow row;
        float d;
        bool selected;
        BakedColour want;
    } cases[] = {
        {BakeRow::Navigation, -0.6f, false, {0.6f, 0.6f, 0.6f, 0.5f}},
        {BakeRow::Navigation, 0.6f, true, {0.3f, 0.3f, 0.3f, 0.5f}},
        {BakeRow::WorldTree, 0.8f, false, {0.8f, 0.8f, 0.8f, 1.0f}},
        {BakeRow::WorldPrecalc, 2.0f, false, {1.0f, 1.0f, 1.0f, 1.0f}},
        {BakeRow::WorldKind0, 0.8f, false, {0.3f, 0.3f, 0.3f, 1.0f}},
        {BakeRow::WorldOther, 0.5f, true, {0.5f, 0.0f, 0.5f, 1.0f}},
        {BakeRow::Added, -0.7f, true, {0.7f, 0.0f, 0.7f, 1.0f}},
    };
    for (const Case& c : cases) {
        BakedColour got = bakedColour(c.row, c.d, c.selected);
        EXPECT_NEAR(got.r, c.want.r, 1e-6f);
        EXPECT_NEAR(got.g, c.want.g, 1e-6f);
        EXPECT_NEAR(got.b, c.want.b, 1e-6f);
        EXPECT_EQ(got.a, c.want.a);
    }
}

TEST_F(Refresh, SelectedWorldObjectsShowMagenta)
{
    worldCubes(2);
    selectionMode = 1;
    worldObjectSelected[1] = 1;
    for (int i = 0; i < 2; ++i) mainScene.worldObjects[i]->modified = 1;
    recording::Recorder recorder(d);
    refreshChangedObjects();
    VertexBuffer* plain = mainScene.worldVertexBuffers[0];
    VertexBuffer* selected = mainScene.worldVertexBuffers[1];
    ASSERT_TRUE(plain && selected && plain->colours && selected->colours);
    EXPECT_GT(plain->colours[1], 0.0f);
    EXPECT_EQ(selected->colours[1], 0.0f);
    EXPECT_GT(selected->colours[0], 0.0f);
    selectionMode = 0;
    worldObjectSelected[1] = 0;
}

// The bake's alpha goes into the buffer with its colour: navigation objects
// half transparent, the others opaque, in both tables.
TEST_F(Refresh, TheBakedAlphaReachesTheBuffer)
{
    struct Case {
        const char* name;
        bool world;
        float alpha;
    } cases[] = {{"NAVMESH", true, 0.5f}, {"NAV 2", false, 0.5f}, {"wall", true, 1.0f}, {"chair", false, 1.0f}};
    for (const Case& c : cases) {
        MeshObject* o = cube();
        std::strcpy(o->name, c.name);
        o->modified = 1;
        const int n = c.world ? addWorld(o) : addAdded(o);
        refreshChangedObjects();
        VertexBuffer* b = c.world ? mainScene.worldVertexBuffers[n] : mainScene.addedVertexBuffers[n];
        ASSERT_TRUE(b && b->colours) << c.name;
        for (int v = 0; v < b->vertexCount; ++v) ASSERT_EQ(b->colours[4 * v + 3], c.alpha) << c.name << " " << v;
        for (int v = 0; v < o->vertexCount; ++v) EXPECT_EQ(o->vertices[v].altAlpha, c.alpha) << c.name;
    }
}

// Kind-88 cards: each face's second short cleared, and the buffer's index
// list ordered by depth along the view, the farthest card first.
TEST_F(Refresh, KindEightyEightCardsAreSortedFarthestFirst)
{
    MeshObject* o = object();
    MeshObject_allocate(o, 9, 3);
    const float depths[3] = {2.0f, 8.0f, 5.0f};
    for (int f = 0; f < 3; ++f) {
        for (int k = 0; k < 3; ++k) {
            o->vertices[3 * f + k].pos = {float(k) - 1.0f, float(k % 2), depths[f]};
            o->faces[f].v[k] = 3 * f + k;
        }
        o->faces[f].select2 = 7;
    }
    o->kind = kMeshKindPoints;
    o->modified = 1;
    mainScene.cameraEye = {0.0f, 0.0f, 0.0f};
    mainScene.cameraTarget = {0.0f, 0.0f, 1.0f};
    struct Case {
        Vector3 position;  // the object's, the eye looking along +z
        int order[3];
    } cases[] = {{{0.0f, 0.0f, 0.0f}, {1, 2, 0}}, {{0.0f, 0.0f, -5.0f}, {1, 2, 0}}};
    const int n = addAdded(o);
    for (const Case& c : cases) {
        o->position = c.position;
        o->modified = 1;
        refreshChangedObjects();
        VertexBuffer* b = mainScene.addedVertexBuffers[n];
        ASSERT_TRUE(b && b->indices);
        ASSERT_EQ(b->indexCount, 9);
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(b->indices[3 * j + k], uint32_t(3 * c.order[j] + k)) << j;
        for (int f = 0; f < 3; ++f) EXPECT_EQ(o->faces[f].select2, 0);
    }
    // Looking the other way the nearest card comes first.
    mainScene.cameraTarget = {0.0f, 0.0f, -1.0f};
    o->position = {0.0f, 0.0f, 0.0f};
    o->modified = 1;
    refreshChangedObjects();
    const uint32_t* indices = mainScene.addedVertexBuffers[n]->indices;
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[3], 6u);
    EXPECT_EQ(indices[6], 3u);
}

// A new added-object count ends every sharing: the duplicate forgets its
// source and gets a buffer of its own, the source keeps its buffer. While
// the count stays, a changed duplicate draws with its source's new buffer
// and never frees it.
TEST_F(Refresh, DuplicatesStopSharingWhenTheAddedCountChanges)
{
    MeshObject* source = cube();
    std::strcpy(source->name, "source");
    source->modified = 1;
    const int a = addAdded(source);
    refreshChangedObjects();
    VertexBuffer* own = mainScene.addedVertexBuffers[a];
    ASSERT_NE(own, nullptr);
    // A duplicate of it, sharing its buffer, while the count stays.
    MeshObject* copy = cube();
    std::strcpy(copy->name, "copy");
    const int b = addAdded(copy);
    copy->sourceIndex = a;
    mainScene.addedVertexBuffers[b] = own;
    VertexBuffer* keys = buildVertexBufferFromMeshNoLightmap(d, source, kRefreshWorldFormat);
    mainScene.addedKeyBuffers[a] = mainScene.addedKeyBuffers[b] = keys;
    refreshChangedObjects();  // the count changed: the sharing ends
    EXPECT_EQ(copy->sourceIndex, -1);
    EXPECT_EQ(mainScene.addedKeyBuffers[a], keys);  // the key buffer stays with the source alone
    EXPECT_EQ(mainScene.addedKeyBuffers[b], nullptr);
    EXPECT_EQ(mainScene.addedVertexBuffers[a], own);
    ASSERT_NE(mainScene.addedVertexBuffers[b], nullptr);
    EXPECT_NE(mainScene.addedVertexBuffers[b], own);
    EXPECT_EQ(copy->modified, 0);
    // Sharing again without a count change: both changed.
    deleteVertexBuffer(mainScene.addedVertexBuffers[b]);
    copy->sourceIndex = a;
    mainScene.addedVertexBuffers[b] = own;
    source->modified = copy->modified = 1;
    refreshChangedObjects();
    VertexBuffer* rebuilt = mainScene.addedVertexBuffers[a];
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(mainScene.addedVertexBuffers[b], rebuilt);
    EXPECT_EQ(copy->sourceIndex, a);
    EXPECT_EQ(copy->modified, 0);
    // Only the duplicate changed: the source's buffer stays and is shared.
    copy->modified = 1;
    refreshChangedObjects();
    EXPECT_EQ(mainScene.addedVertexBuffers[a], rebuilt);
    EXPECT_EQ(mainScene.addedVertexBuffers[b], rebuilt);
    mainScene.addedVertexBuffers[b] = nullptr;  // the fixture frees each slot once
    copy->sourceIndex = -1;
}

// The per-group normals state belongs to the object: set while flags bit
// 0x10 is on, cleared (plain normals again) when it goes.
TEST_F(Refresh, TheGroupNormalsStateFollowsTheFlag)
{
    MeshObject* o = cube();
    o->drawFlags |= 0x10;
    o->modified = 1;
    addAdded(o);
    refreshChangedObjects();
    EXPECT_EQ(o->tagNormalsState, 1);
    o->drawFlags &= ~0x10;
    o->modified = 1;
    refreshChangedObjects();
    EXPECT_EQ(o->tagNormalsState, 0);
}

TEST(FogSlice, HeadingGivesTheTextureRange)
{
    struct Case {
        Vector3 target;
        float u1, u2;
    } cases[] = {
        {{1, 0, 0}, -0.5f, 1.5f},     // along +x
        {{-1, 0, 0}, -1.0f, 1.0f},    // along -x
        {{0, 0, 1}, -0.75f, 1.25f},   // along +z: pi / 2
        {{0, -1, 0}, -0.75f, 1.25f},  // straight down: x 0, z 0 counts as +pi / 2
    };
    for (const Case& c : cases) {
        float u1 = 0, u2 = 0;
        fogSliceURange(yawOfDirection(0, 0, c.target.x, c.target.z), &u1, &u2);
        EXPECT_NEAR(u1, c.u1, 1e-5f);
        EXPECT_NEAR(u2, c.u2, 1e-5f);
    }
}

}  // namespace
