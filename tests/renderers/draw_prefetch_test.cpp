// The walks' cache hints: they follow only the entries inside the tables'
// counts, read no pointer past them (an entry past a count here holds an
// address that faults when read), take numbers and places outside the
// tables, null buffers, batches and subsets, and change nothing.
#include "renderers/draw_prefetch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

namespace {

// An address no test process maps: reading through it faults.
template <typename T>
T* faulting()
{
    return reinterpret_cast<T*>(uintptr_t(64));
}

struct DrawHints : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;
    std::deque<VertexBuffer> buffers;
    std::deque<DrawBatch> batches;
    std::deque<VertexBufferSubset> subsets;

    void TearDown() override
    {
        SceneContext* s = scene.get();
        for (int n = 0; n < kSceneAddedObjects; n++) s->addedObjects[n] = nullptr, s->addedVertexBuffers[n] = nullptr;
        for (int j = 0; j < kSceneWorldObjects; j++) s->worldObjects[j] = nullptr;
        s->worldCount = s->addedCount = s->addedDrawOrderCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    MeshObject* object() { return MeshObject_construct(&objects.emplace_back()); }
    // Added object number addedCount with a buffer of its own (batch: a first
    // batch, with subset: that batch's subset), or none.
    int added(bool buffer, bool batch, bool subset)
    {
        SceneContext* s = scene.get();
        const int n = s->addedCount++;
        s->addedObjects[n] = object();
        if (buffer) {
            VertexBuffer* vb = &buffers.emplace_back();
            std::memset(static_cast<void*>(vb), 0, sizeof(VertexBuffer));
            if (batch) {
                DrawBatch* b = &batches.emplace_back();
                b->preparedIndex = -1;
                b->next = nullptr;
                if (subset) b->subset = &subsets.emplace_back();
                vb->firstBatch = b;
            }
            s->addedVertexBuffers[n] = vb;
        }
        return n;
    }
    // Every entry past the counts faults when read.
    void poisonPastCounts()
    {
        SceneContext* s = scene.get();
        for (int n = s->addedCount; n < kSceneAddedObjects; n++) {
            s->addedObjects[n] = faulting<MeshObject>();
            s->addedVertexBuffers[n] = faulting<VertexBuffer>();
        }
        for (int j = s->worldCount; j < kSceneWorldObjects; j++) s->worldObjects[j] = faulting<MeshObject>();
    }
};

TEST_F(DrawHints, FollowOnlyEntriesInsideTheCountsAndTakeAnyNumber)
{
    SceneContext* s = scene.get();
    // Every shape an entry can have: no buffer, a buffer without batches, a
    // batch without a subset, a batch with one.
    const struct {
        bool buffer, batch, subset;
    } shapes[] = {{false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}};
    for (int k = 0; k < 24; k++) added(shapes[k % 4].buffer, shapes[k % 4].batch, shapes[k % 4].subset);
    s->addedObjects[5] = nullptr;  // a deleted entry inside the count
    for (int j = 0; j < 20; j++) s->worldObjects[s->worldCount++] = j == 7 ? nullptr : object();
    // The draw order names objects past the count and outside the table.
    const int32_t named[] = {0, 3, 5, 23, 24, 25, 8191, 8192, -1, INT_MIN, INT_MAX, 1, 2};
    for (int32_t v : named) s->addedDrawOrder[s->addedDrawOrderCount++] = {0.0f, v};
    poisonPastCounts();

    const std::vector<MeshObject*> before(s->addedObjects, s->addedObjects + kSceneAddedObjects);
    const std::vector<int32_t> list(std::begin(named), std::end(named));
    for (size_t k = 0; k < list.size(); k++) drawprefetch::addedAhead(s, list, k);
    for (size_t k = 0; k < list.size() + 8; k++)
        drawprefetch::addedAheadOf(s, list.size(), k, [&](size_t i) { return list[i]; });
    for (int32_t n : named) {
        drawprefetch::addedRecords(s, n);
        drawprefetch::addedBatch(s, n);
        drawprefetch::addedSubset(s, n);
        EXPECT_EQ(drawprefetch::firstBatchOf(s, n) != nullptr, n >= 0 && n < 24 && n != 5 && n % 4 >= 2) << n;
    }
    // Steps of the table walks, the ends and beyond included.
    const int steps[] = {-17, -1, 0, 3, 4, 7, 8, 19, 20, 8175, 8176, 8191, 8192, INT_MAX, INT_MIN};
    for (int j : steps) {
        drawprefetch::worldWalkAhead(s, j, &MeshObject::renderMarks, &MeshObject::kind);
        drawprefetch::addedWalkAhead(s, j, &MeshObject::renderMarks);
        drawprefetch::drawOrderAhead(s, j, &MeshObject::kind);
    }
    // Counts that overstate the tables are refused by the same checks.
    s->worldCount = kSceneWorldObjects + 100;
    s->addedDrawOrderCount = 4 * kSceneAddedObjects;
    for (int j : {8170, 8175, 8176, 8190}) {
        drawprefetch::drawOrderAhead(s, j, &MeshObject::kind);
        drawprefetch::worldWalkAhead(s, j - 30000, &MeshObject::kind);
    }
    s->worldCount = 20;
    s->addedDrawOrderCount = int(std::size(named));

    // Nothing changed: the tables, the buffers' batches and their marks.
    EXPECT_EQ(before, std::vector<MeshObject*>(s->addedObjects, s->addedObjects + kSceneAddedObjects));
    for (const DrawBatch& b : batches) EXPECT_EQ(b.preparedIndex, -1);
}

// A filtered world walk asks its test only about the object its hint is
// for, a place inside the count and the table (the test reads the scene's
// own tables there), and never for a step outside them.
TEST_F(DrawHints, AFilteredWorldWalkAsksItsTestOnlyAboutPlacesInsideTheTable)
{
    SceneContext* s = scene.get();
    for (int j = 0; j < 40; j++) s->worldObjects[s->worldCount++] = object();
    poisonPastCounts();
    std::vector<int> asked;
    const auto record = [&](int k) {
        asked.push_back(k);
        return k % 2 == 0;
    };
    const int steps[] = {-17, -1, 0, 5, 23, 24, 39, 40, 8175, 8176, 8191, 8192, INT_MAX, INT_MIN};
    for (int j : steps) drawprefetch::worldWalkAheadWhere(s, j, record, &MeshObject::renderMarks);
    // Steps 0, 5 and 23 have an object kWalkAhead places on inside the count.
    EXPECT_EQ(asked, (std::vector<int>{drawprefetch::kWalkAhead, 5 + drawprefetch::kWalkAhead,
                                       23 + drawprefetch::kWalkAhead}));
    // Counts that overstate the table are refused before the test is asked.
    asked.clear();
    s->worldCount = kSceneWorldObjects + 100;
    for (int j : {8170, 8175, 8176, 8190}) drawprefetch::worldWalkAheadWhere(s, j, record, &MeshObject::kind);
    EXPECT_EQ(asked, (std::vector<int>{8170 + drawprefetch::kWalkAhead, 8175 + drawprefetch::kWalkAhead}));
    s->worldCount = 40;
    // The shown test reads the scene's flags.
    s->worldVisible[3] = 1;
    s->worldVisible[4] = 0;
    EXPECT_TRUE(drawprefetch::worldShown(s)(3));
    EXPECT_FALSE(drawprefetch::worldShown(s)(4));
}

TEST_F(DrawHints, AWalkAheadStopsAtTheCountsWhateverTheListSays)
{
    SceneContext* s = scene.get();
    for (int k = 0; k < 3; k++) added(true, true, true);
    poisonPastCounts();
    // A list longer than the scene's objects: its far places name numbers
    // past the count, whose entries fault when read.
    std::vector<int32_t> list = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (size_t k = 0; k < list.size(); k++) drawprefetch::addedAhead(s, list, k);
    // A world walk over a scene of 3 objects asks nothing for its steps.
    for (int j = 0; j < 3; j++) s->worldObjects[s->worldCount++] = object();
    for (int j = 0; j < 40; j++) drawprefetch::worldWalkAhead(s, j, &MeshObject::renderMarks, &MeshObject::kind);
    for (int j = 0; j < 40; j++) drawprefetch::addedWalkAhead(s, j, &MeshObject::renderMarks);
    EXPECT_EQ(drawprefetch::firstBatchOf(s, 3), nullptr);
    EXPECT_NE(drawprefetch::firstBatchOf(s, 2), nullptr);
}

}  // namespace
