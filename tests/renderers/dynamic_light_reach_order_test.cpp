// Two answers of the carried lights' dispatch against the plain way of
// working them out: the rooms a carried light may be drawn from (reached
// from the camera, then grown once by overlapping boxes in index order,
// every pair compared) and the lit draw order of the added objects (the
// distances from the eye sorted for every light), on seeded random scenes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "renderers/dynamic_light_dispatch.h"
#include "renderers/dynamic_light_internal.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"

namespace {

struct Scene {
    SceneContextPtr scene = makeSceneContext();
    std::vector<MeshObject*> owned;
    ~Scene()
    {
        scene->worldCount = scene->addedCount = 0;
        for (MeshObject* o : owned) deleteMeshObject(o);
    }
    MeshObject* world(const float box[6], int kind)
    {
        // One face: the camera's room lookup takes only objects with faces.
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 3, 1);
        refreshFaceVertexPointers(o);
        for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
        o->position = {(box[0] + box[1]) / 2, (box[2] + box[3]) / 2, (box[4] + box[5]) / 2};
        o->kind = kind;
        owned.push_back(o);
        EXPECT_GE(appendSceneWorldObject(scene.get(), o), 0);
        return o;
    }
    MeshObject* added(Vector3 at, int32_t drawOrder)
    {
        MeshObject* o = newMeshObject();
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, at.x, at.y, at.z);
        o->drawOrder = drawOrder;
        owned.push_back(o);
        EXPECT_GE(appendSceneAddedObject(scene.get(), o), 0);
        return o;
    }
};

bool overlap(const float* a, const float* b)
{
    return a[1] > b[0] && b[1] > a[0] && a[3] > b[2] && b[3] > a[2] && a[5] > b[4] && b[5] > a[4];
}

// The reach as first written: the rooms linked to the eye and the target,
// then for every reached object in index order every pair compared.
std::vector<int32_t> plainReach(SceneContext* s)
{
    const int n = s->worldCount;
    for (int i = 0; i < n; i++) s->worldObjects[i]->linkDepth = 0;
    const int32_t eye = findWOInsider(s, s->cameraEye), target = findWOInsider(s, s->cameraTarget);
    for (int32_t from : {eye, target}) {
        if (from >= 0 && from < n) propagateWOLinkDepth(s, -1, from, 0, s->niterRecursDynamicLight);
        else
            for (int i = 0; i < n; i++) s->worldObjects[i]->linkDepth = 1;
    }
    if (eye >= 0) s->worldObjects[eye]->linkDepth = 1;
    if (target >= 0) s->worldObjects[target]->linkDepth = 1;
    for (int k = 0; k < n; k++) {
        const MeshObject* a = s->worldObjects[k];
        if (!a->linkDepth) continue;
        for (int l = 0; l < n; l++) {
            MeshObject* b = s->worldObjects[l];
            if (!b->linkDepth && overlap(a->worldBox, b->worldBox)) b->linkDepth = 1;
        }
    }
    std::vector<int32_t> marks;
    for (int i = 0; i < n; i++) marks.push_back(s->worldObjects[i]->linkDepth);
    return marks;
}

TEST(CarriedLightReach, TheGrownRoomsAreThoseEveryPairComparedGives)
{
    struct Case {
        unsigned seed;
        int rooms;
        float spread, largest;
    };
    // Sparse rooms that reach few others, dense ones that chain through
    // most of the scene, and rooms marked out of index order.
    const Case cases[] = {{1, 60, 60.0f, 4.0f}, {2, 200, 40.0f, 6.0f}, {3, 300, 20.0f, 3.0f}, {4, 120, 100.0f, 2.0f}};
    for (const Case& c : cases) {
        Scene t;
        SceneContext* s = t.scene.get();
        std::mt19937 random(c.seed);
        std::uniform_real_distribution<float> at(-c.spread, c.spread), side(0.5f, c.largest);
        const float eyeRoom[6] = {-2, 2, -2, 2, -2, 2};
        t.world(eyeRoom, 0);
        for (int i = 1; i < c.rooms; i++) {
            const float x = at(random), y = at(random) / 4, z = at(random), w = side(random), h = side(random);
            const float box[6] = {x - w, x + w, y - h, y + h, z - w, z + w};
            t.world(box, 0);
        }
        // A chain out from the eye's room in falling index order: the room
        // next to it is reached at the walk's start, the next one only at the
        // first one's turn, the last one never (its turn has passed).
        const float chain[3][6] = {{7.5f, 11, -1, 1, -1, 1}, {3.5f, 8, -1, 1, -1, 1}, {1.5f, 4, -1, 1, -1, 1}};
        for (const float* box : chain) t.world(box, 0);
        s->cameraEye = {0, 0, 0};
        s->cameraTarget = {0, 0, 0.5f};
        const std::vector<int32_t> expected = plainReach(s);
        int reached = 0;
        for (int32_t m : expected) reached += m != 0;
        for (int i = 0; i < s->worldCount; i++) s->worldObjects[i]->linkDepth = 7;  // stale marks
        EXPECT_FALSE(markDynamicLightReach(s));
        for (int i = 0; i < s->worldCount; i++)
            ASSERT_EQ(s->worldObjects[i]->linkDepth, expected[size_t(i)]) << "seed " << c.seed << ", room " << i;
        EXPECT_GT(reached, 1) << "seed " << c.seed;  // the growth reached some room
        EXPECT_LT(reached, s->worldCount) << "seed " << c.seed;
    }
}

// The lit order as first written: the table made and its distances sorted.
std::vector<KeyedPair> plainOrder(const SceneContext* s)
{
    std::vector<KeyedPair> t;
    for (int placement : {-1, 0, 1})
        for (int i = 0; i < s->addedCount; i++) {
            const MeshObject* o = s->addedObjects[i];
            if (o->drawOrder != placement) continue;
            const Matrix4& m = o->worldMatrix;
            t.push_back({placement == 0 ? dynlight::distanceTo(s->cameraEye, {m[12], m[13], m[14]}) : 0.0f, i});
        }
    int first = 0, normal = 0;
    for (const KeyedPair& p : t) {
        const int32_t order = s->addedObjects[p.value]->drawOrder;
        first += order == -1;
        normal += order == 0;
    }
    if (normal > 1) sortKeyedPairsDescending(t.data(), first, first + normal - 1);
    return t;
}

void expectOrder(const SceneContext* s, const std::vector<KeyedPair>& expected, const char* what)
{
    ASSERT_EQ(s->addedDrawOrderCount, int(expected.size())) << what;
    for (size_t i = 0; i < expected.size(); i++) {
        ASSERT_EQ(s->addedDrawOrder[i].value, expected[i].value) << what << ", entry " << i;
        ASSERT_EQ(s->addedDrawOrder[i].key, expected[i].key) << what << ", entry " << i;
    }
}

TEST(CarriedLightOrder, EveryLightsOrderIsTheSortOfItsOwnDistances)
{
    Scene t;
    SceneContext* s = t.scene.get();
    // A grid (many equal distances, which the sort leaves in its own order)
    // with first- and last-placed objects among them.
    for (int k = 0; k < 400; k++)
        t.added({float(k % 20) - 9.5f, float((k / 20) % 4), 5.0f + float(k / 80)}, k % 37 == 0   ? -1
                                                                                   : k % 41 == 0 ? 1
                                                                                                 : 0);
    s->cameraEye = {0.0f, 1.5f, 0.0f};
    struct Step {
        const char* what;
        int moved;  // an object moved before the step, or -1
        Vector3 eye;
    };
    const Step steps[] = {
        {"first light", -1, {0.0f, 1.5f, 0.0f}},           {"second light, nothing changed", -1, {0.0f, 1.5f, 0.0f}},
        {"an object moved", 124, {0.0f, 1.5f, 0.0f}},      {"the eye moved", -1, {3.0f, 1.0f, -2.0f}},
        {"back to the first eye", -1, {0.0f, 1.5f, 0.0f}},
    };
    std::vector<KeyedPair> before;
    for (const Step& step : steps) {
        if (step.moved >= 0) mat4AddTranslation(&s->addedObjects[step.moved]->worldMatrix, 0.0f, 0.0f, 7.25f);
        s->cameraEye = step.eye;
        // Stale entries: the order is made again whole.
        for (int i = 0; i < s->addedCount; i++) s->addedDrawOrder[i] = {-1.0f, -1};
        const int count = dynlight::buildLitAddedOrder(s);
        EXPECT_EQ(count, s->addedCount) << step.what;
        const std::vector<KeyedPair> expected = plainOrder(s);
        expectOrder(s, expected, step.what);
        if (step.moved >= 0 || step.eye.x != 0.0f) {
            bool changed = false;
            for (size_t i = 0; i < expected.size() && i < before.size(); i++)
                changed |= expected[i].value != before[i].value;
            EXPECT_TRUE(changed) << step.what;
        }
        before = expected;
    }
}

}  // namespace
